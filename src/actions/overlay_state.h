// The selection overlay in progress, as the capture state keeps it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/types.h"

namespace dornak::actions {

// Why the overlay was opened.
enum class OverlayMode : std::uint8_t { Area = 0, Window = 1, Ocr = 2, Record = 3, T3 = 4 };

// One frozen display of an overlay.
struct OverlayDisplay {
  std::string label;    // its overlay window: "overlay-" and the display id
  capture::Rect frame;  // global points
  double scale = 1;     // pixels per point of the frozen image
  std::uint32_t display_id = 0;
  std::uint32_t shot_id = 0;  // the frozen image in the shot store
};

// At most one overlay exists at a time.
struct Overlay {
  std::vector<OverlayDisplay> displays;      // in the order the displays were captured
  std::vector<capture::WindowInfo> windows;  // pickable windows (mode Window only), topmost first
  std::chrono::steady_clock::time_point started;
  OverlayMode mode = OverlayMode::Area;
  // Counts up with every overlay started; what acts on an overlay after letting go of its lock
  // acts only if the registered one still has the generation it saw.
  std::uint64_t generation = 0;
  // Where the pointer was when the displays were frozen (global points); none when unknown.
  std::optional<capture::Point> pointer;
};

}  // namespace dornak::actions
