// A scripted capture source for tests: displays and windows as given, display images whose pixels
// encode their own global pixel position, and answers that come at once, late, never or as errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/platform/source.h"

namespace dornak::capture::platform {

// How the fake answers one kind of call.
struct Answer {
  enum class Mode { Now, Late, Never, Dropped, Error };
  Mode mode = Mode::Now;
  std::chrono::milliseconds delay{0};                          // for Late
  CaptureError error = CaptureError::system(kUnknownFailure);  // for Error

  static Answer now() { return {}; }
  static Answer late(std::chrono::milliseconds delay) {
    return {Mode::Late, delay, CaptureError::system(kUnknownFailure)};
  }
  // Keeps the completion and never calls it (the caller times out).
  static Answer never() { return {Mode::Never, {}, CaptureError::system(kUnknownFailure)}; }
  // Releases the completion without calling it (the caller sees Timeout at once).
  static Answer dropped() { return {Mode::Dropped, {}, CaptureError::system(kUnknownFailure)}; }
  static Answer fail(CaptureError error) { return {Mode::Error, {}, std::move(error)}; }
};

// The pixel that the fake's display images carry at global pixel (x, y): R = x & 255,
// G = y & 255, B = ((x >> 8) & 15) | ((y >> 8) & 15) << 4, A = 255. A crop can be checked exactly.
std::uint32_t position_pixel(std::int64_t x, std::int64_t y);  // as R | G << 8 | B << 16 | A << 24

class FakeSource final : public Source {
 public:
  FakeSource() = default;
  ~FakeSource() override;

  // Script (may be changed between calls).
  void set_content(Content content);
  void set_pointer(Point point);
  void set_frontmost(Frontmost frontmost);
  // Windows' images: a flat colour per window id (default grey).
  void set_window_colour(std::uint32_t window_id, std::uint32_t rgba);
  void answer_content(Answer a);
  void answer_grab(Answer a);
  void answer_pointer(Answer a);
  void answer_frontmost(Answer a);
  // Fails the grab of one display only.
  void fail_display(std::uint32_t display_id, CaptureError error);

  // How often each call was made.
  int content_calls() const;
  int grab_calls() const;
  int pointer_calls() const;

  void content(Completion<Content> done) override;
  void grab_display(const Display& display, bool cursor, Completion<Grab> done) override;
  void grab_window(const Window& window, bool cursor, Completion<Grab> done) override;
  void pointer(Completion<Point> done) override;
  void frontmost(Completion<Frontmost> done) override;

  // The image the fake gives for `display` (its pixel rectangle, position-encoded).
  static imaging::Image display_image(const Display& display);

  // A display `id` at global points (x, y, width, height) and `scale`.
  static Display display(std::uint32_t id, Rect frame, double scale);

 private:
  template <class T>
  void reply(const Answer& answer, Completion<T> done, CaptureResult<T> value);

  mutable std::mutex mutex_;
  Content content_;
  Point pointer_;
  Frontmost frontmost_;
  std::map<std::uint32_t, std::uint32_t> window_colours_;
  std::map<std::uint32_t, CaptureError> display_failures_;
  Answer content_answer_, grab_answer_, pointer_answer_, frontmost_answer_;
  int content_calls_ = 0, grab_calls_ = 0, pointer_calls_ = 0;
  std::vector<std::function<void()>> kept_;  // completions answered never
  std::vector<std::thread> late_;
};

}  // namespace dornak::capture::platform
