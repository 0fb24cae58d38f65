// Application and window events.
#include "app/events.h"

#include "app/pending_files.h"
#include "core/log.h"
#include "core/percent.h"
#include "handlers/handlers.h"
#include "hotkeys/hotkeys.h"
#include "settings/settings.h"
#include "shots/shots.h"
#include "windows/windows.h"

namespace dornak::app {

namespace {

constexpr std::string_view kLogTarget = logging::kAppTarget;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A path segment that is "." or "..", also written with %2e.
int dots(std::string_view segment) {
  std::string plain;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && equals_ignoring_case(segment.substr(i, 3), "%2e")) {
      plain += '.';
      i += 2;
    } else {
      plain += segment[i];
    }
  }
  if (plain == ".") return 1;
  if (plain == "..") return 2;
  return 0;
}

// Schemes whose URLs always have a hierarchical path.
bool special_scheme(std::string_view scheme) {
  for (std::string_view s : {"file", "http", "https", "ws", "wss", "ftp"}) {
    if (equals_ignoring_case(scheme, s)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> file_url_to_path(std::string_view url) {
  // scheme ":" …
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) return std::nullopt;
  for (char c : scheme) {
    if (!scheme_char(c)) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  // The query and the fragment are no part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string_view path = rest;
  if (rest.substr(0, 2) == "//") {
    const std::size_t end = rest.find('/', 2);
    const std::string_view host = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    if (!host.empty() && !equals_ignoring_case(host, "localhost")) return std::nullopt;
    path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  } else if (rest.empty() || rest[0] != '/') {
    if (!special_scheme(scheme)) return std::nullopt;  // an opaque URL ("mailto:…")
  }
  // The segments, with "." and ".." resolved as URLs resolve them.
  std::vector<std::string_view> segments;
  std::size_t start = (!path.empty() && path[0] == '/') ? 1 : 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const bool last = slash == std::string_view::npos;
    switch (dots(segment)) {
      case 1:
        if (last) segments.emplace_back();
        break;
      case 2:
        if (!segments.empty()) segments.pop_back();
        if (last) segments.emplace_back();
        break;
      default: segments.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  if (segments.empty()) return std::string("/");
  std::string local;
  for (std::string_view segment : segments) {
    local.push_back('/');
    local.append(percent_decode_bytes(segment));
  }
  // A NUL byte would cut the path short in every system call: no such file can be meant.
  if (local.find('\0') != std::string::npos) return std::nullopt;
  return local;
}

void on_run_event(const shell::App& app, const Services& services, RunEvent& event) {
  if (auto* opened = std::get_if<Opened>(&event)) {
    for (const std::string& url : opened->urls) {
      auto path = file_url_to_path(url);
      if (!path) continue;
      if (app.managed<settings::Store>()) {
        open_file(app, services, *path);
      } else if (auto pending = app.managed<PendingFiles>()) {
        pending->push(std::move(*path));
      }
      return;
    }
  } else if (auto* exit = std::get_if<ExitRequested>(&event)) {
    // Closing the last window never ends Dornak; an explicit quit or restart passes.
    if (!exit->code) exit->prevent = true;
  }
}

void on_window_event(const shell::App& app, shell::WindowEvent& event) {
  using Kind = shell::WindowEventKind;
  if (event.kind == Kind::CloseRequested) {
    if (event.label != windows::kEditor && event.label != windows::kSettings && event.label != windows::kPermission) {
      return;
    }
    // These windows live on: closing hides them.
    event.prevent_close = true;
    if (auto hidden = app.shell().hide(event.label); !hidden) {
      logging::error(kLogTarget, "{}", hidden.error());
      return;
    }
    if (auto dock = windows::update_dock(app, event.label); !dock) logging::error(kLogTarget, "{}", dock.error());
    // A shortcut recorder in the hidden window gets no more keys and may never resume them.
    if (event.label == windows::kSettings) hotkeys::resume_if_suspended(app);
  } else if (event.kind == Kind::Destroyed) {
    if (event.label == windows::kSettings) hotkeys::resume_if_suspended(app);
    if (auto dock = windows::update_dock(app, event.label); !dock) logging::warn(kLogTarget, "{}", dock.error());
    if (auto id = handlers::pin_shot_id(event.label)) {
      if (auto shots = app.managed<shots::Shots>()) shots->remove(*id);
    }
  }
}

}  // namespace dornak::app
