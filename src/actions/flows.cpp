// Delivery and the still-capture flows.
#include "actions/actions.h"

namespace dornak::actions {
namespace {
constexpr const char* kNotYet = "Diese Aufnahme ist in dieser Version noch nicht eingebaut";
}

ThumbnailGeometry thumbnail_geometry(std::uint64_t, std::uint64_t, const capture::Rect&) { return {}; }
Result<void> deliver(const shell::App&, const imaging::Image&, CaptureSource, const capture::Rect&, double) {
  return fail(kNotYet);
}
Result<void> capture_fullscreen(const shell::App&) { return fail(kNotYet); }
Result<void> capture_active_window(const shell::App&) { return fail(kNotYet); }
Result<void> repeat_area(const shell::App&) { return fail(kNotYet); }
Result<void> load_clipboard(const shell::App&) { return fail(kNotYet); }
Result<void> open_file(const shell::App&, const std::filesystem::path&) { return fail(kNotYet); }
Result<void> pick_and_open_file(const shell::App&) { return fail(kNotYet); }
json::Json to_json(const Recognized&) { return json::Json::object(); }
Result<Recognized, ocr::OcrError> recognize_to_clipboard(const shell::App&, const imaging::Image&) {
  return tl::make_unexpected(ocr::OcrError{kNotYet});
}

}  // namespace dornak::actions
