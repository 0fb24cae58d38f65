// The scripted capture source.
#include "capture/platform/fake_source.h"

#include <cstring>

#include "core/geometry.h"

namespace dornak::capture::platform {

// Stands in for the screen system: each call copies its scripted answer and values under `mutex_`,
// builds a result and gives both to `reply`, which completes, delays, keeps or drops the
// completion. The lock is released before `reply`, because the Never and Late branches take the
// same non-recursive mutex again and a completion should not run under it. `position_pixel` keeps
// the low 12 bits of each coordinate, so the pattern repeats every 4096 pixels and -1 encodes like
// 4095.
std::uint32_t position_pixel(std::int64_t x, std::int64_t y) {
  const std::uint32_t r = std::uint32_t(x) & 255;
  const std::uint32_t g = std::uint32_t(y) & 255;
  const std::uint32_t b = ((std::uint32_t(x) >> 8) & 15) | (((std::uint32_t(y) >> 8) & 15) << 4);
  return r | g << 8 | b << 16 | 255u << 24;
}

FakeSource::~FakeSource() {
  // Destroying a joinable thread would terminate the program, so destruction waits for each late
  // answer to be delivered.
  for (auto& t : late_) t.join();
}

Display FakeSource::display(std::uint32_t id, Rect frame, double scale) {
  Display d;
  d.id = id;
  d.frame = frame;
  d.scale = scale;
  // A frame of (-640, -120, 640, 480) at scale 2 becomes (-1280, -240, 1280, 960).
  d.pixels = pixels_from_points(frame, scale);
  d.name = "fake-" + std::to_string(id);
  return d;
}

imaging::Image FakeSource::display_image(const Display& display) {
  const std::uint32_t w = display.pixels.width, h = display.pixels.height;
  // Widening first keeps the byte count out of 32-bit arithmetic.
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The display's origin is added, so column 0 of a display at pixel -1280 encodes -1280 and
      // not 0.
      const std::uint32_t p = position_pixel(display.pixels.x + x, display.pixels.y + y);
      std::memcpy(&rgba[(std::size_t(y) * w + x) * 4], &p, 4);  // little-endian: R G B A in memory
    }
  }
  return imaging::Image::from_rgba(w, h, std::move(rgba));
}

void FakeSource::set_content(Content content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
}
void FakeSource::set_pointer(Point point) {
  std::lock_guard lock(mutex_);
  pointer_ = point;
}
void FakeSource::set_frontmost(Frontmost frontmost) {
  std::lock_guard lock(mutex_);
  frontmost_ = frontmost;
}
void FakeSource::set_window_colour(std::uint32_t window_id, std::uint32_t rgba) {
  std::lock_guard lock(mutex_);
  window_colours_[window_id] = rgba;
}
void FakeSource::answer_content(Answer a) {
  std::lock_guard lock(mutex_);
  content_answer_ = std::move(a);
}
void FakeSource::answer_grab(Answer a) {
  std::lock_guard lock(mutex_);
  grab_answer_ = std::move(a);
}
void FakeSource::answer_pointer(Answer a) {
  std::lock_guard lock(mutex_);
  pointer_answer_ = std::move(a);
}
void FakeSource::answer_frontmost(Answer a) {
  std::lock_guard lock(mutex_);
  frontmost_answer_ = std::move(a);
}
void FakeSource::fail_display(std::uint32_t display_id, CaptureError error) {
  std::lock_guard lock(mutex_);
  // CaptureError has no default constructor, which `operator[]` would need.
  display_failures_.insert_or_assign(display_id, std::move(error));
}
int FakeSource::content_calls() const {
  std::lock_guard lock(mutex_);
  return content_calls_;
}
int FakeSource::grab_calls() const {
  std::lock_guard lock(mutex_);
  return grab_calls_;
}

int FakeSource::pointer_calls() const {
  std::lock_guard lock(mutex_);
  return pointer_calls_;
}

template <class T>
void FakeSource::reply(const Answer& answer, Completion<T> done, CaptureResult<T> value) {
  switch (answer.mode) {
    // Now and Error run the completion on the calling thread, before `reply` returns.
    case Answer::Mode::Now: done(std::move(value)); return;
    case Answer::Mode::Error: done(tl::unexpected(answer.error)); return;
    case Answer::Mode::Dropped: return;  // `done` goes out of scope unanswered
    case Answer::Mode::Never: {
      std::lock_guard lock(mutex_);
      // The empty lambda exists to own `done`: while it is kept, the sending end stays open and
      // the waiting side sees silence, not a closed channel.
      kept_.push_back([done = std::move(done)] {});
      return;
    }
    case Answer::Mode::Late: {
      std::lock_guard lock(mutex_);
      // Everything is captured by value because `answer` refers to a local of the caller that is
      // gone when the thread wakes; `mutable` allows `value` to be moved out.
      late_.emplace_back([delay = answer.delay, done = std::move(done), value = std::move(value)]() mutable {
        std::this_thread::sleep_for(delay);
        done(std::move(value));
      });
      return;
    }
  }
}

void FakeSource::content(Completion<Content> done) {
  Answer answer;
  Content content;
  {
    std::lock_guard lock(mutex_);
    ++content_calls_;
    answer = content_answer_;
    content = content_;
  }
  reply<Content>(answer, std::move(done), std::move(content));
}

void FakeSource::grab_display(const Display& display, bool, Completion<Grab> done) {
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    // Display and window grabs share this counter, and failed ones count too.
    ++grab_calls_;
    answer = grab_answer_;
    auto failure = display_failures_.find(display.id);
    // A failure set for this display replaces the general grab answer, even a late or silent one.
    if (failure != display_failures_.end()) answer = Answer::fail(failure->second);
  }
  reply<Grab>(answer, std::move(done), Grab{display_image(display), display.scale});
}

void FakeSource::grab_window(const Window& window, bool, Completion<Grab> done) {
  Answer answer;
  // Opaque grey, with alpha in the top byte as in `position_pixel`.
  std::uint32_t colour = 0xff808080;
  double scale = 1;
  {
    std::lock_guard lock(mutex_);
    ++grab_calls_;
    answer = grab_answer_;
    if (auto it = window_colours_.find(window.id); it != window_colours_.end()) colour = it->second;
    // The first display's scale applies wherever the window lies, and 1 when there are no
    // displays: 300 × 200 points at scale 2 give 600 × 400 pixels.
    if (!content_.displays.empty()) scale = content_.displays.front().scale;
  }
  const auto size = geometry::pixel_size(window.frame.width, window.frame.height, scale);
  const auto w = std::uint32_t(size.width), h = std::uint32_t(size.height);
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) std::memcpy(&rgba[i], &colour, 4);
  reply<Grab>(answer, std::move(done), Grab{imaging::Image::from_rgba(w, h, std::move(rgba)), scale});
}

void FakeSource::pointer(Completion<Point> done) {
  Answer answer;
  Point point;
  {
    std::lock_guard lock(mutex_);
    answer = pointer_answer_;
    point = pointer_;
    // Counted under the lock, before the answer is chosen, so calls that never get a reply are
    // included.
    ++pointer_calls_;
  }
  reply<Point>(answer, std::move(done), point);
}

void FakeSource::frontmost(Completion<Frontmost> done) {
  Answer answer;
  Frontmost front;
  {
    std::lock_guard lock(mutex_);
    answer = frontmost_answer_;
    front = frontmost_;
  }
  reply<Frontmost>(answer, std::move(done), front);
}

}  // namespace dornak::capture::platform
