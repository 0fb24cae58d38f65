// JSON of the update records.
#include "updater/records.h"

namespace dornak::updater {

// Builds the JSON values for the update records; an empty optional becomes JSON null, so a reader
// can tell it from a record.
json::Json to_json(const std::optional<UpdateInfo>& info) {
  if (!info) return nullptr;
  json::Json out;
  out["version"] = info->version;
  return out;
}

json::Json to_json(const Progress& progress) {
  json::Json out;
  out["downloaded"] = progress.downloaded;
  out["total"] = progress.total ? json::Json(*progress.total) : json::Json(nullptr);
  return out;
}

}  // namespace dornak::updater
