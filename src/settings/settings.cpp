// Reading, writing and holding the settings record.
#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "config/identity.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/whole_file.h"

namespace dornak::settings {

namespace {

using json::Json;
using json::Node;
using json::Read;
using json::Variant;

// Each table pairs the text used in the file with its value in the record. enumeration() uses the
// same table for reading and for writing, so a text changed here changes both directions and is
// part of the file format.
constexpr std::array<Variant<SaveFormat>, 2> kSaveFormats{{{"png", SaveFormat::Png}, {"auto", SaveFormat::Auto}}};
constexpr std::array<Variant<AreaOpens>, 2> kAreaOpens{
    {{"editor", AreaOpens::Editor}, {"thumbnail", AreaOpens::Thumbnail}}};
constexpr std::array<Variant<ThumbnailClosing>, 2> kThumbnailClosings{
    {{"manual", ThumbnailClosing::Manual}, {"automatic", ThumbnailClosing::Automatic}}};
constexpr std::array<Variant<CursorCapture>, 3> kCursorCaptures{
    {{"auto", CursorCapture::Auto}, {"include", CursorCapture::Include}, {"exclude", CursorCapture::Exclude}}};
constexpr std::array<Variant<ColorFormat>, 4> kColorFormats{{{"hex", ColorFormat::Hex},
                                                             {"rgb", ColorFormat::Rgb},
                                                             {"cssRgba", ColorFormat::CssRgba},
                                                             {"oklch", ColorFormat::Oklch}}};

// One member of a record: its key, how to read it into the record, how to write it.
template <class R>
struct Field {
  // The key is a view, so it must refer to text that outlives the table; the tables below pass
  // string literals.
  std::string_view key;
  // Changes the record only on success; a failed read hands back the error and leaves the member
  // as it was.
  std::function<Read<void>(const Node&, R&)> read;
  std::function<Json(const R&)> write;
};

// The common base of the helpers below: it ties one member pointer to a reader and a writer. Both
// are erased into std::function, so members of different types fit into one vector of fields for
// the same record.
template <class R, class M, class F, class W>
Field<R> make_field(std::string_view key, M R::*member, F reader, W writer) {
  return Field<R>{key,
                  [member, reader](const Node& node, R& record) -> Read<void> {
                    // The value is read in full before the member is touched, so an error cannot
                    // leave a half-assigned member.
                    auto value = reader(node);
                    if (!value) return tl::unexpected(value.error());
                    record.*member = std::move(*value);
                    return {};
                  },
                  [member, writer](const R& record) { return writer(record.*member); }};
}

// A flag, a text or a number: written as it is.
template <class R, class M, class F>
Field<R> field(std::string_view key, M R::*member, F reader) {
  return make_field(key, member, reader, [](const M& value) { return Json(value); });
}

// An unset text is written as null instead of being left out, so the key still shows up in the
// file.
template <class R>
Field<R> optional_text(std::string_view key, std::optional<std::string> R::*member) {
  return make_field(
      key, member, [](const Node& n) { return json::read_optional(n, json::read_string); },
      [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); });
}

// Differs from optional_text only in the reader: the text goes through json::read_path. It is
// stored and written back as a plain string.
template <class R>
Field<R> optional_path(std::string_view key, std::optional<std::string> R::*member) {
  return make_field(
      key, member, [](const Node& n) { return json::read_optional(n, json::read_path); },
      [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); });
}

// The lambdas hold the table by reference, so `variants` must live as long as the field does. The
// constexpr arrays at namespace scope do; a temporary array would dangle.
template <class R, class E, std::size_t N>
Field<R> enumeration(std::string_view key, E R::*member, const std::array<Variant<E>, N>& variants) {
  return make_field(
      key, member, [&variants](const Node& n) { return json::read_enum(n, variants); },
      [&variants](E value) { return Json(std::string(json::enum_name(variants, value))); });
}

// For a member that is a record itself. Plain function pointers are taken instead of templates, so
// an overloaded converter has to be picked with a cast at the call.
template <class R, class M>
Field<R> nested(std::string_view key, M R::*member, Read<M> (*reader)(const Node&), Json (*writer)(const M&)) {
  return make_field(key, member, reader, writer);
}

// Reads `node` as the record described by `fields`, starting from the default record.
template <class R>
Read<R> read_record(const Node& node, const std::vector<Field<R>>& fields, std::string_view name) {
  // Value-initialised, so whatever the input leaves out keeps the default that the record type
  // declares.
  R record{};
  // A record may also be an array whose elements are matched to the fields by position. For
  // AfterCapture, [false, true] sets show to false and copy to true and leaves save at its
  // default; four elements are an error, as there are three fields. The order of a field table is
  // therefore part of the format: add new fields at the end.
  if (node.is_array()) {
    if (node.items.size() > fields.size()) {
      return json::error_at(node, fmt::format("invalid length {}, expected {} with at most {} elements",
                                              node.items.size(), name, fields.size()));
    }
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      if (auto ok = fields[i].read(node.items[i], record); !ok) return tl::unexpected(ok.error());
    }
    return record;
  }
  // The object form goes by key, so the order of members in the file does not matter.
  auto members = json::Fields::of(node, name);
  if (!members) return tl::unexpected(members.error());
  for (const auto& f : fields) {
    // Two layers: the outer result carries an error of the lookup, the inner pointer is null when
    // the key is absent.
    auto found = members->find(f.key);
    if (!found) return tl::unexpected(found.error());
    if (*found == nullptr) continue;  // missing: the default record's value
    // The first bad member fails the whole record; the members already read are dropped with it.
    if (auto ok = f.read(**found, record); !ok) return tl::unexpected(ok.error());
  }
  return record;
}

// Writes each field, also those that still hold their default, so a saved file shows the complete
// set of keys.
template <class R>
Json write_record(const R& record, const std::vector<Field<R>>& fields) {
  Json out = Json::object();
  for (const auto& f : fields) out[std::string(f.key)] = f.write(record);
  return out;
}

// Built on the first call and then shared. Function-local statics are initialised once even when
// threads race for them, and the table does not depend on the start order of other globals.
const std::vector<Field<Hotkeys>>& hotkey_fields() {
  static const std::vector<Field<Hotkeys>> fields{
      optional_text("fullscreen", &Hotkeys::fullscreen),
      optional_text("area", &Hotkeys::area),
      optional_text("t3Area", &Hotkeys::t3_area),
      optional_text("repeatArea", &Hotkeys::repeat_area),
      optional_text("anyWindow", &Hotkeys::any_window),
      optional_text("activeWindow", &Hotkeys::active_window),
      optional_text("ocr", &Hotkeys::ocr),
      optional_text("record", &Hotkeys::record),
      optional_text("recordFullscreen", &Hotkeys::record_fullscreen),
      optional_text("showApp", &Hotkeys::show_app),
  };
  return fields;
}

// Has the plain signature that nested() expects, which is why the table sits inside the function.
Read<AfterCapture> after_capture_from_json(const Node& node) {
  static const std::vector<Field<AfterCapture>> fields{
      field("show", &AfterCapture::show, json::read_bool),
      field("copy", &AfterCapture::copy, json::read_bool),
      field("save", &AfterCapture::save, json::read_bool),
  };
  return read_record(node, fields, "struct AfterCapture");
}

Json after_capture_to_json(const AfterCapture& a) { return Json{{"show", a.show}, {"copy", a.copy}, {"save", a.save}}; }

// The one list behind both from_json and to_json for Settings: a member that is not listed here is
// neither read nor saved.
const std::vector<Field<Settings>>& settings_fields() {
  static const std::vector<Field<Settings>> fields{
      nested("hotkeys", &Settings::hotkeys, &hotkeys_from_json, static_cast<Json (*)(const Hotkeys&)>(&to_json)),
      optional_path("saveFolder", &Settings::save_folder),
      enumeration("saveFormat", &Settings::save_format, kSaveFormats),
      field("downscaleOnSave", &Settings::downscale_on_save, json::read_bool),
      nested("afterCapture", &Settings::after_capture, &after_capture_from_json, &after_capture_to_json),
      enumeration("areaOpens", &Settings::area_opens, kAreaOpens),
      enumeration("thumbnailClosing", &Settings::thumbnail_closing, kThumbnailClosings),
      enumeration("captureCursor", &Settings::capture_cursor, kCursorCaptures),
      field("ocrRemoveLineBreaks", &Settings::ocr_remove_line_breaks, json::read_bool),
      field("escCopies", &Settings::esc_copies, json::read_bool),
      field("escSaves", &Settings::esc_saves, json::read_bool),
      field("alwaysOnTop", &Settings::always_on_top, json::read_bool),
      field("preferActualSize", &Settings::prefer_actual_size, json::read_bool),
      enumeration("colorFormat", &Settings::color_format, kColorFormats),
      field("launchAtLogin", &Settings::launch_at_login, json::read_bool),
      field("t3Window", &Settings::t3_window, json::read_string),
      field("welcomeShown", &Settings::welcome_shown, json::read_bool),
      field("autoUpdateCheck", &Settings::auto_update_check, json::read_bool),
      field("permissionEpoch", &Settings::permission_epoch, json::read_u32),
  };
  return fields;
}

using whole_file::os_error_text;

// A settings file is a few kilobytes; anything larger is not read whole.
constexpr std::size_t kMaxFileBytes = 4u << 20;

// What reading a settings file found.
struct FileRead {
  // Store::load decides by this whether the file may be replaced: Missing allows it, Unusable only
  // once a copy exists, Unreadable not at all.
  enum class Outcome {
    Missing,     // nothing by that name
    Unreadable,  // there, but it cannot be read (no permission, a dangling or looping link, not a file)
    Unusable,    // read, but not a settings record
    Record,
  } outcome = Outcome::Missing;
  // Set only together with Outcome::Record.
  std::optional<Settings> record;
  std::optional<std::string> problem;  // why it cannot be used; none for text that is not UTF-8
};

// Turns each failure into an outcome and logs nothing; the callers decide what to report. The
// checks run from cheap to costly: name, open, file type, size, content, then JSON and record.
FileRead read_file(const std::filesystem::path& path) {
  struct stat link {};
  // lstat looks at the link itself. A dangling link passes here and fails in open below, so it
  // counts as Unreadable; with stat it would look like a missing file and could be overwritten.
  if (::lstat(path.c_str(), &link) != 0) {
    // ENOTDIR means that a parent in the path is not a folder, so nothing can exist by that name
    // either.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {FileRead::Outcome::Unreadable, std::nullopt, os_error_text(errno)};
  }
  // Not blocking: a pipe named settings.json must not stop the start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {FileRead::Outcome::Unreadable, std::nullopt, os_error_text(errno)};
  // Closes the descriptor on each of the returns that follow.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer is about the very file that is read next
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return {FileRead::Outcome::Unreadable, std::nullopt, os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) {
    return {FileRead::Outcome::Unreadable, std::nullopt, std::string("keine gewöhnliche Datei")};
  }
  const std::string too_large = fmt::format("größer als {} MiB", kMaxFileBytes >> 20);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    return {FileRead::Outcome::Unusable, std::nullopt, too_large};
  }
  std::string text;
  // One byte more than allowed: if that byte gets filled, the file is over the limit although
  // fstat reported a smaller size.
  text.resize(kMaxFileBytes + 1);
  std::size_t got = 0;
  // read may deliver less than asked for, so it is repeated until the end of the file or a full
  // buffer. A call interrupted by a signal is simply tried again.
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {FileRead::Outcome::Unreadable, std::nullopt, os_error_text(errno)};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxFileBytes) return {FileRead::Outcome::Unusable, std::nullopt, too_large};  // it grew meanwhile
  text.resize(got);
  // Some editors begin a UTF-8 file with a byte-order mark; it is not part of the record.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // Checked before parsing, and without a problem text: callers that log only when there is a
  // problem stay silent here.
  if (!utf8::is_valid(text)) return {FileRead::Outcome::Unusable, std::nullopt, std::nullopt};
  auto node = json::parse(text);
  if (!node) return {FileRead::Outcome::Unusable, std::nullopt, node.error().text()};
  auto record = from_json(*node);
  if (!record) return {FileRead::Outcome::Unusable, std::nullopt, record.error().text()};
  return {FileRead::Outcome::Record, std::move(*record), std::nullopt};
}

// Keeps one copy of an unusable settings file beside it; the path of the copy, or none.
std::optional<std::filesystem::path> keep_broken_copy(const std::filesystem::path& path) {
  std::filesystem::path copy = path;
  // Appends to the whole name, so settings.json becomes settings.json.broken in the same folder.
  // An earlier copy is overwritten, which leaves only the latest one.
  copy += ".broken";
  std::error_code ec;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::nullopt;
  return copy;
}

// Where a save lands: the file itself, or the file a symbolic link of that name points to, so that
// a link (a settings file kept elsewhere by the user) stays a link.
Result<std::filesystem::path> write_target(const std::filesystem::path& path) {
  struct stat link {};
  // A name that does not exist yet, or is not a link, is written as given.
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  std::error_code ec;
  // Resolves a chain of links to the final file. Writing ends in a rename, which would otherwise
  // put a regular file in place of the link. A link without an existing target is an error, not a
  // reason to create one.
  auto target = std::filesystem::canonical(path, ec);
  if (ec) return fail(fmt::format("{} zeigt auf keine Datei: {}", path.string(), os_error_text(ec.value())));
  return target;
}

}  // namespace

Json to_json(const Hotkeys& hotkeys) { return write_record(hotkeys, hotkey_fields()); }
Json to_json(const Settings& settings) { return write_record(settings, settings_fields()); }

Read<Hotkeys> hotkeys_from_json(const Node& node) { return read_record(node, hotkey_fields(), "struct Hotkeys"); }
Read<Settings> from_json(const Node& node) { return read_record(node, settings_fields(), "struct Settings"); }

std::string file_text(const Settings& settings) { return json::write_pretty(to_json(settings)); }

// Missing, unreadable and unusable files all give none; only an unusable one with a known problem
// is logged.
std::optional<Settings> read(const std::filesystem::path& path) {
  FileRead found = read_file(path);
  if (found.outcome == FileRead::Outcome::Unusable && found.problem) {
    logging::warn(kLogTarget, "Einstellungen unlesbar, nutze Vorgaben: {}", *found.problem);
  }
  return std::move(found.record);
}

Result<void> write(const std::filesystem::path& path, const Settings& settings) {
  // A bare file name has no parent, and there is then no folder to create. Folders that already
  // exist are no error.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  auto target = write_target(path);
  if (!target) return fail(target.error());
  const std::string text = file_text(settings);
  // The file keeps its permission bits (0600 stays 0600); it is on the disk before the rename.
  if (auto error = whole_file::replace_whole(*target, text, {.sync = true, .keep_mode = true})) {
    return fail(os_error_text(error.value()));
  }
  return {};
}

// None when the system names no configuration folder. The legacy file is looked for in a sibling
// folder: same parent, same file name, but named after the legacy identifier.
std::optional<Location> locate() {
  auto folder = paths::config_dir(config::kIdentifier);
  if (!folder) return std::nullopt;
  Location location{*folder / kFileName, std::nullopt};
  if (folder->has_parent_path()) location.legacy = folder->parent_path() / config::kLegacyIdentifier / kFileName;
  return location;
}

// Tries the current file, then the legacy one, then the defaults, and always returns a usable
// store. Protection::KeepFile marks a store whose file holds something that could be neither used
// nor copied, so that set() refuses to write over it.
Store Store::load(const std::filesystem::path& current, const std::optional<std::filesystem::path>& legacy) {
  FileRead found = read_file(current);
  if (found.outcome == FileRead::Outcome::Record) return Store(current, std::move(*found.record));
  if (found.outcome == FileRead::Outcome::Unreadable) {
    // The user's file is there but cannot be read: it is never replaced, the defaults serve in memory.
    logging::warn(kLogTarget, "Einstellungen nicht lesbar, nutze Vorgaben: {}: {} (die Datei bleibt unverändert)",
                  current.string(), found.problem.value_or(""));
    return Store(current, Settings{}, Protection::KeepFile);
  }
  if (found.outcome == FileRead::Outcome::Unusable) {
    // The user's file is about to be replaced (by the legacy settings or the next save): keep it.
    auto copy = keep_broken_copy(current);
    if (found.problem) {
      if (copy) {
        logging::warn(kLogTarget, "Einstellungen unlesbar, nutze Vorgaben: {} (Kopie der Datei: {})", *found.problem,
                      copy->string());
      } else {
        logging::warn(kLogTarget, "Einstellungen unlesbar, nutze Vorgaben: {} (die Datei bleibt unverändert)",
                      *found.problem);
      }
    }
    // Without a copy it must not be overwritten.
    if (!copy) return Store(current, Settings{}, Protection::KeepFile);
  }
  // Reached when the current file is missing, or unusable with its copy already made, so writing
  // over it loses nothing.
  if (legacy) {
    if (auto record = read(*legacy)) {
      // A failed save is only logged: the legacy record still serves in memory. The legacy file
      // itself stays where it is.
      if (auto saved = write(current, *record); !saved) {
        logging::warn(kLogTarget, "Übernommene Einstellungen nicht gespeichert: {}", saved.error());
      }
      return Store(current, std::move(*record));
    }
  }
  return Store(current, Settings{});
}

// Returns a copy made under the lock, so the caller keeps a consistent snapshot while set() may
// swap the record. It waits while a save is in progress.
Settings Store::get() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

Result<void> Store::set(Settings settings) {
  // One writer at a time: the save and the swap in memory happen under the same lock.
  std::lock_guard lock(mutex_);
  if (protection_ == Protection::KeepFile) {
    return fail(fmt::format("Die Einstellungsdatei {} ist nicht lesbar und wird nicht überschrieben", path_.string()));
  }
  // The file comes first: if the write fails, memory keeps the old record and get() goes on
  // returning what was in force before.
  if (auto saved = write(path_, settings); !saved) return saved;
  settings_ = std::move(settings);
  return {};
}

}  // namespace dornak::settings
