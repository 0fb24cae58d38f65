// The installation: download the remembered update to a working file with one "update-progress"
// event per piece received, verify its signature, put the new folder in place and restart.
#pragma once

#include <memory>
#include <string_view>

#include "commands/dispatcher.h"
#include "core/json.h"
#include "core/result.h"
#include "updater/host.h"

namespace dornak::updater {

inline constexpr std::string_view kNothingToInstallText = "Es liegt kein Update vor. Bitte zuerst nach Updates suchen.";
// A second request while an installation runs is refused: two downloads replacing one folder
// would race each other.
inline constexpr std::string_view kInstallRunningText =
    "Ein Update wird bereits installiert. Bitte warten, bis es abgeschlossen ist.";
// The restart after an installation would end a screen recording that is being prepared or runs.
inline constexpr std::string_view kRecordingActiveText =
    "Während einer Bildschirmaufnahme wird kein Update installiert. Bitte die Aufnahme zuerst beenden.";
// The new version is in place but the program could not start it.
inline constexpr std::string_view kRestartFailedText =
    "Das Update ist installiert, aber Dornak konnte nicht neu starten: {}";
inline constexpr std::string_view kProgressEvent = "update-progress";

// "Download request failed with status: 404 Not Found" and the like.
std::string download_status_message(long status);

// Installs the update that the last successful check remembered. Blocks the calling thread (a
// task, never the main thread). Returns only when something failed, with the German text; on
// success the restart ends this process. Every failure leaves the installed version in place.
std::string install(const Host& host);

// The body of the command "install_update", run as a task: the error text is its error value.
Result<json::Json> install_update(const Host& host);

// Defines "install_update" (a task, no argument read) on the dispatcher; `host` is kept by the
// handler for as long as the dispatcher lives.
Result<void> define_install_command(commands::Dispatcher& dispatcher, std::shared_ptr<const Host> host);

}  // namespace dornak::updater
