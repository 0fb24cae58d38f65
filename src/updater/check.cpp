// The update check and the status-bar refresh that follows it.
#include "updater/check.h"

#include "core/log.h"
#include "updater/feed.h"
#include "updater/updates.h"

namespace dornak::updater {

namespace {

std::shared_ptr<Updates> updates_of(const Host& host) {
  return host.state != nullptr ? host.state->try_get<Updates>() : nullptr;
}

}  // namespace

Result<std::optional<UpdateInfo>> check(const Host& host) {
  std::optional<AvailableUpdate> found;
  {
    auto updater = build_updater(host);
    if (!updater) return fail(search_failed(std::move(updater.error())));
    auto outcome = check_release(*updater);
    // The updater ends here, whatever the outcome; nothing of it outlives the request.
    if (!outcome) return fail(search_failed(std::move(outcome.error())));
    found = std::move(*outcome);
  }

  // The answer first: the state takes the record whole.
  std::optional<UpdateInfo> answer;
  if (found) answer = UpdateInfo{found->version};
  if (auto updates = updates_of(host)) updates->set_found(std::move(found));
  // The menu reads what was just remembered.
  refresh_tray(host);
  return answer;
}

void refresh_tray(const Host& host) {
  if (!host.rebuild_menu) return;
  if (auto rebuilt = host.rebuild_menu(); !rebuilt) {
    logging::warn(kLogTarget, "Menü nicht aktualisiert: {}", rebuilt.error());
  }
}

Result<json::Json> check_for_update(const Host& host) {
  auto result = check(host);
  if (!result) return fail(std::move(result.error()));
  return to_json(*result);
}

json::Json available_update(const Host& host) {
  auto updates = updates_of(host);
  auto version = updates ? updates->found_version() : std::nullopt;
  if (!version) return to_json(std::optional<UpdateInfo>{});
  return to_json(std::optional<UpdateInfo>{UpdateInfo{std::move(*version)}});
}

}  // namespace dornak::updater
