// Writing a file whole: the one way settings, saved images and start-up entries reach the disk.
//
// `replace_whole` writes to a temporary file beside the target and renames it over the target, so
// a write that fails halfway (a full disk, a file-size limit) leaves the earlier file as it was
// and no temporary file behind. `write_all` is the write loop under it, for callers that create
// a file of their own (a fresh name, opened exclusively).
//
// Tests make every such write fail halfway through `testing::WriteFault`.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace dornak::whole_file {

// Writes all of `bytes` to `fd`, going on after short writes and interruptions.
std::error_code write_all(int fd, std::span<const std::byte> bytes);
inline std::error_code write_all(int fd, std::string_view text) {
  return write_all(fd, std::as_bytes(std::span(text)));
}
template <class T>
std::error_code write_all(int fd, std::span<const T> bytes) {
  return write_all(fd, std::as_bytes(bytes));
}

struct Options {
  // On the disk before the rename, so that a crash never leaves an empty file behind.
  bool sync = false;
  // The new file's permission bits; none: the earlier file's when `keep_mode` and there is one,
  // else 0666 less the umask.
  std::optional<mode_t> mode;
  bool keep_mode = false;
  // Runs on the complete temporary file just before the rename (to set an attribute, say).
  std::function<void(const std::filesystem::path& temporary)> before_rename;
};

// Replaces `target` (not a link it may be: resolve one first) with `bytes`.
std::error_code replace_whole(const std::filesystem::path& target, std::span<const std::byte> bytes,
                              const Options& options = {});
inline std::error_code replace_whole(const std::filesystem::path& target, std::string_view text,
                                     const Options& options = {}) {
  return replace_whole(target, std::as_bytes(std::span(text)), options);
}
template <class T>
std::error_code replace_whole(const std::filesystem::path& target, std::span<const T> bytes,
                              const Options& options = {}) {
  return replace_whole(target, std::as_bytes(bytes), options);
}

// "No space left on device (os error 28)".
std::string os_error_text(int error);

namespace testing {

// While it lives, every write through this facility fails with `error` once `bytes` bytes of
// that file are written, as a write to a full disk does. `at_fault` runs at that moment, before
// the write fails: what it finds on the disk is what a program killed there would leave.
class WriteFault {
 public:
  explicit WriteFault(std::size_t bytes, int error = 28 /* ENOSPC */, std::function<void()> at_fault = {});
  ~WriteFault();
  WriteFault(const WriteFault&) = delete;
  WriteFault& operator=(const WriteFault&) = delete;
};

}  // namespace testing

}  // namespace dornak::whole_file
