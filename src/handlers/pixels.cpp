// The pixels of stored shots for the pages.
#include "handlers/pixels.h"

#include <memory>

#include <fmt/format.h>

#include "actions/overlay.h"
#include "config/window_labels.h"
#include "handlers/handlers.h"
#include "shots/shots.h"

namespace dornak::handlers {

// An overlay label is handed on before the store is consulted; all other labels go through the
// ownership test below.
Result<shell::SharedPixels> page_pixels(const shell::App& app, std::string_view label, std::uint32_t shot_id) {
  if (label.starts_with(config::kOverlayPrefix)) return actions::frozen_pixels(app, label, shot_id);
  auto store = app.managed<shots::Shots>();
  const auto pin = pin_shot_id(label);
  // A pin label is tied to its own id alone, so a pin window asking for the current shot is
  // refused too. A missing store counts as not yours.
  const bool yours = store && (pin ? *pin == shot_id : store->current() && store->current()->id == shot_id);
  if (!yours) return fail(fmt::format(fmt::runtime(kNotYoursText), shot_id));
  auto stored = store->image(shot_id);
  if (!stored || stored->image.empty()) return fail(fmt::format(fmt::runtime(kShotGoneText), shot_id));
  // The move comes first, so size, bytes and descriptor are read from the object that travels with
  // the result.
  auto image = std::make_shared<const imaging::Image>(std::move(stored->image));
  return shell::SharedPixels{image->width(), image->height(), image->bytes(), image, image->shared_fd()};
}

void share_pixels(const shell::App& app) {
  app.shell().set_pixel_source(
      [app](std::string_view label, std::uint32_t shot_id) { return page_pixels(app, label, shot_id); });
}

}  // namespace dornak::handlers
