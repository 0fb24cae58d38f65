// The update records the front end receives, written as compact JSON: UpdateInfo (the version of an
// update found) and Progress (a download under way, the payload of "update-progress").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace dornak::updater {

struct UpdateInfo {
  std::string version;
};

struct Progress {
  std::uint64_t downloaded = 0;        // bytes received so far, the last chunk included
  std::optional<std::uint64_t> total;  // the announced Content-Length, or none
};

// {"version":"…"}, or null for no update.
json::Json to_json(const std::optional<UpdateInfo>& info);
// {"downloaded":N,"total":N|null}, always both members, in this order.
json::Json to_json(const Progress& progress);

inline std::string write(const std::optional<UpdateInfo>& info) { return json::write_compact(to_json(info)); }
inline std::string write(const Progress& progress) { return json::write_compact(to_json(progress)); }

}  // namespace dornak::updater
