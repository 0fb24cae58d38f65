/*
 * Builds the real desktop services in one pass. The X11 source is opened first because its failure
 * is the one reported to the caller, and nothing else is built until it has succeeded.
 */
#include "actions/services.h"

#include "capture/platform/x11_source.h"
#include "capture/recording_frames.h"
#include "notify/platform/dbus.h"
#include "ocr/platform/recognition.h"
#include "permission/platform/x11_access.h"

namespace dornak::actions {

Result<std::shared_ptr<Services>> desktop_services(const shell::App& app) {
  auto source = capture::platform::X11Source::open();
  if (!source) return fail(source.error().text());
  auto services = std::make_shared<Services>();
  // Ownership moves out of the result into the shared pointer, so `source` holds nothing usable
  // after this line.
  services->source = std::shared_ptr<capture::platform::Source>(std::move(*source));
  services->clipboard = std::make_shared<clipboard::platform::DesktopClipboard>(app.main_thread());
  services->notifier = notify::platform::notifier();
  services->permissions = std::make_shared<permission::platform::X11Permissions>();
  services->recognize = [](const imaging::Image& image) { return ocr::platform::recognize(image); };
  services->prepare_recognition = [] { ocr::platform::warm_up(); };
  services->recording_backend = capture::x11_recording_backend();
  return services;
}

}  // namespace dornak::actions
