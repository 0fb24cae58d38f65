// The grab rate of a recording. It starts at the rate chosen for the film and is lowered, for the
// rest of the recording, when the machine shows it cannot hold it: when more than a tenth of the
// ticks of the last two seconds lost their frame (no picture was free for the encoder, or the
// grab before overran the tick). The new rate is the highest of a few even rates that the frames
// the encoder finished in those two seconds could carry (not the frames kept: a queue of pictures
// that fills up keeps frames the encoder cannot follow), so that the film keeps every frame at an
// even, lower pace rather than losing frames at random. The first second (while the converter and
// the encoder set themselves up) is left out.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

namespace dornak::capture {

class RecordingPace {
 public:
  explicit RecordingPace(int frames_per_second) : rate_(std::clamp(frames_per_second, 1, 30)) {}

  int frames_per_second() const { return rate_; }
  std::chrono::nanoseconds interval() const { return std::chrono::nanoseconds(1'000'000'000 / rate_); }

  // One tick of the grab clock: its frame went to the encoder (`kept`) or was lost; `encoded` is
  // the number of frames the encoder has finished since the recording began. True when the rate
  // was lowered.
  bool tick(bool kept, std::int64_t encoded) {
    if (warm_up_ < rate_) {
      ++warm_up_;
      window_encoded_ = encoded;
      return false;
    }
    ++ticks_;
    if (kept) ++kept_;
    if (ticks_ < 2 * rate_) return false;
    const int ticks = ticks_, held = kept_;
    const std::int64_t finished = encoded - window_encoded_;
    ticks_ = kept_ = 0;
    window_encoded_ = encoded;
    if ((ticks - held) * 10 <= ticks) return false;
    // The frames a second that the encoder finished.
    const double carried = static_cast<double>(rate_) * static_cast<double>(finished) / ticks;
    int rate = kRates.back();
    for (int r : kRates)
      if (r < rate_ && r <= carried) {
        rate = r;
        break;
      }
    rate_ = std::min(rate_, rate);
    return true;
  }

 private:
  static constexpr std::array<int, 13> kRates = {30, 24, 20, 15, 12, 10, 8, 6, 5, 4, 3, 2, 1};

  int rate_;
  int warm_up_ = 0;
  int ticks_ = 0;
  int kept_ = 0;
  std::int64_t window_encoded_ = 0;
};

}  // namespace dornak::capture
