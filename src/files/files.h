// Files that Dornak creates: their dated names, the counter that keeps names from clashing, the
// save folder, writing a capture into it, the screen-capture mark, and showing a file in the file
// manager. Shared by saving captures and by recordings.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace dornak::files {

namespace fs = std::filesystem;

// Errors of this module are the operating system's.
template <class T>
using IoResult = Result<T, std::error_code>;

// The extended attribute that marks a file as a screen capture, and its value: the binary
// property list of the boolean true, as the file managers that read the mark expect it.
inline constexpr const char* kScreenCaptureAttribute = "user.com.apple.metadata:kMDItemIsScreenCapture";
inline constexpr std::array<std::uint8_t, 42> kScreenCaptureValue{
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0x09, 0x08, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09};

// "Dornak 2026-03-07 um 09.05.31.png" for that local date-time and the extension "png".
std::string file_name(const std::tm& local, std::string_view extension);
// The current local date-time.
std::tm local_now();

// `name` with the counter N: "stem N.ext", split at the last dot (no dot: "name N").
std::string numbered(std::string_view name, std::uint64_t n);

// The first path in `folder` named `name`, or `name` with the counter 2, 3, … that nothing (file,
// folder, link) occupies. Fails when every counter is taken. Only a look: for a file that is
// written at once, use save_in_folder, which claims the name as it creates the file.
IoResult<fs::path> unique_path(const fs::path& folder, std::string_view name);

// The folder captures and recordings go to: `setting` when set, else the desktop folder, else the
// system's temporary folder.
fs::path save_folder(const std::optional<std::string>& setting);

// Writes `bytes` as a new file with a dated name in `folder` (created with its parents), marked as
// a screen capture, and returns its path. The file is written without a name and named when it
// is whole and marked, so the name holds the whole file or nothing, also when the program is
// killed halfway. Naming it fails on a name that is taken, so saves in the same second, also
// from other threads or programs, each get a name of their own. A failed write leaves nothing.
IoResult<fs::path> save_in_folder(const fs::path& folder, std::span<const std::uint8_t> bytes,
                                  std::string_view extension);
// The same at a given local date-time.
IoResult<fs::path> save_in_folder(const fs::path& folder, std::span<const std::uint8_t> bytes,
                                  std::string_view extension, const std::tm& local);

// The path for a new recording in `folder` (created with its parents); nothing is written.
IoResult<fs::path> new_recording_path(const fs::path& folder);

// Sets the screen-capture mark on `path` (links followed). A file system that keeps no user
// attributes gets a warning in the log and counts as success; every other failure is an error.
IoResult<void> mark_as_screen_capture(const fs::path& path);

// Asks the file manager (org.freedesktop.FileManager1 on the session bus) to show the folder of
// `path` with the file selected. Returns at once; a failure is logged.
void reveal(const fs::path& path);

}  // namespace dornak::files
