// The user's settings: the record with its members and enumerations, its JSON form, the file
// settings.json (read, written through a temporary file, migrated once from the legacy folder)
// and `Store`, the one managed holder through which everything else reads and writes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/log.h"
#include "core/result.h"

namespace dornak::settings {

inline constexpr std::string_view kLogTarget = logging::target<"settings">;
inline constexpr std::string_view kFileName = "settings.json";

enum class SaveFormat : std::uint8_t { Png, Auto };
enum class AreaOpens : std::uint8_t { Editor, Thumbnail };
enum class ThumbnailClosing : std::uint8_t { Manual, Automatic };
enum class CursorCapture : std::uint8_t { Auto, Include, Exclude };
enum class ColorFormat : std::uint8_t { Hex, Rgb, CssRgba, Oklch };

// One optional accelerator per hot-key action; none means the action has no shortcut.
struct Hotkeys {
  std::optional<std::string> fullscreen = "CmdOrCtrl+Shift+1";
  std::optional<std::string> area = "CmdOrCtrl+Shift+2";
  std::optional<std::string> t3_area = "Control+Alt+CmdOrCtrl+T";
  std::optional<std::string> repeat_area;
  std::optional<std::string> any_window;
  std::optional<std::string> active_window;
  std::optional<std::string> ocr = "Control+Alt+CmdOrCtrl+O";
  std::optional<std::string> record = "Control+Alt+CmdOrCtrl+R";
  std::optional<std::string> record_fullscreen = "Control+Alt+CmdOrCtrl+F";
  std::optional<std::string> show_app;

  bool operator==(const Hotkeys&) const = default;
};

struct AfterCapture {
  bool show = true;
  bool copy = false;
  bool save = false;

  bool operator==(const AfterCapture&) const = default;
};

// Member defaults are the default record.
struct Settings {
  Hotkeys hotkeys;
  std::optional<std::string> save_folder;
  SaveFormat save_format = SaveFormat::Auto;
  bool downscale_on_save = false;
  AfterCapture after_capture;
  AreaOpens area_opens = AreaOpens::Editor;
  ThumbnailClosing thumbnail_closing = ThumbnailClosing::Manual;
  CursorCapture capture_cursor = CursorCapture::Auto;
  bool ocr_remove_line_breaks = false;
  bool esc_copies = true;
  bool esc_saves = false;
  bool always_on_top = false;
  bool prefer_actual_size = true;
  ColorFormat color_format = ColorFormat::Hex;
  bool launch_at_login = false;
  std::string t3_window = "T3 Code";
  bool welcome_shown = false;
  bool auto_update_check = true;
  std::uint32_t permission_epoch = 0;

  bool operator==(const Settings&) const = default;
};

// JSON form, keys in record order.
json::Json to_json(const Settings& settings);
json::Json to_json(const Hotkeys& hotkeys);
// The reading rules: an object (missing keys from the default record, unknown keys ignored,
// known keys at most once) or an array of the members in key order (shorter: defaults after).
json::Read<Settings> from_json(const json::Node& node);
json::Read<Hotkeys> hotkeys_from_json(const json::Node& node);

// The settings file's text: pretty-printed, no line feed at the end.
std::string file_text(const Settings& settings);

// The record in `path`, or none when the file cannot be read (silently) or parsed (a Warn record).
std::optional<Settings> read(const std::filesystem::path& path);
// Creates missing folders, writes "<stem>.XXXXXX.json.tmp" beside the target (beside the file a
// symbolic link points to, so the link stays), with the target's permission bits, syncs it and renames it over
// the target. The error is the file system's text.
Result<void> write(const std::filesystem::path& path, const Settings& settings);

// Where the settings live: the current file, and the legacy file to migrate from (if any).
struct Location {
  std::filesystem::path current;
  std::optional<std::filesystem::path> legacy;
};
// From the configuration folder of the application identifier; none without a home folder.
std::optional<Location> locate();

class Store {
 public:
  // The current file's record; else the legacy file's, written to the current path at once;
  // else the defaults. A current file that exists but is unusable is kept beside itself as
  // "settings.json.broken" before anything can overwrite it; one that cannot be read at all (no
  // permission, a dangling or looping link, a pipe or device, a copy that fails) is never written.
  // Only a regular file of at most 4 MiB is read, without blocking. Never fails.
  static Store load(const std::filesystem::path& current, const std::optional<std::filesystem::path>& legacy);

  // KeepFile: the file at `path` exists but could not be read or kept aside; it is never written.
  enum class Protection { None, KeepFile };
  Store(std::filesystem::path path, Settings settings, Protection protection = Protection::None)
      : path_(std::move(path)), protection_(protection), settings_(std::move(settings)) {}
  Store(const Store& other) : path_(other.path_), protection_(other.protection_), settings_(other.get()) {}

  // A copy of the record.
  Settings get() const;
  // Saves first; only a successful save replaces the record in memory. Saves never interleave.
  // Refused for a file that must be kept as it is.
  Result<void> set(Settings settings);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  Protection protection_ = Protection::None;
  mutable std::mutex mutex_;
  Settings settings_;
};

}  // namespace dornak::settings
