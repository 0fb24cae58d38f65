// Recording on X11: the X11 source for the displays, an MIT-SHM grabber of its own for the frames,
// and libx264 through FFmpeg for the film.
#include "capture/platform/recording_x11.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "capture/platform/recording_encoder.h"
#include "capture/platform/shm_grabber.h"
#include "capture/platform/x11_source.h"

namespace dornak::capture::platform {
namespace {

// Adapts the grabber to the FrameGrabber interface and owns it, so a returned view stays readable
// until the next grab or until this object goes.
class ShmFrameGrabber final : public FrameGrabber {
 public:
  explicit ShmFrameGrabber(std::unique_ptr<ShmGrabber> grabber) : grabber_(std::move(grabber)) {}

  // The fixed true has the pointer drawn into the frame, since an X server leaves it out of the
  // pixels it returns.
  CaptureResult<FrameView> grab(const imaging::PixelRect& rect) override { return grabber_->grab(rect, true); }

 private:
  std::unique_ptr<ShmGrabber> grabber_;
};

class X11RecordingSystem final : public RecordingSystem {
 public:
  std::optional<std::string> unsupported(bool encoding) override {
    // Asked first and just for encoding, so a caller that wants no film is not turned away for
    // lack of an encoder. DISPLAY is merely read: a name that leads nowhere passes here and fails
    // in grabber().
    if (encoding && !h264_encoder_available()) return std::string(kNoEncoderText);
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return std::string(kNoX11Text);
    return std::nullopt;
  }

  CaptureResult<std::unique_ptr<Source>> source() override {
    auto source = X11Source::open();
    if (!source) return tl::unexpected(std::move(source.error()));
    return std::unique_ptr<Source>(std::move(*source));
  }

  CaptureResult<std::unique_ptr<FrameGrabber>> grabber() override {
    auto grabber = ShmGrabber::open();
    if (!grabber) return tl::unexpected(std::move(grabber.error()));
    return std::unique_ptr<FrameGrabber>(std::make_unique<ShmFrameGrabber>(std::move(*grabber)));
  }

  EncoderSettings settings_for(int width, int height) override {
    return encoder_settings_for(width, height, usable_cores());
  }

  Result<std::unique_ptr<FilmEncoder>> film(const std::filesystem::path& path, int width, int height,
                                            const EncoderSettings& settings) override {
    auto opened = RecordingEncoder::open(path, width, height, settings);
    if (!opened) return tl::unexpected(std::move(opened.error()));
    return std::unique_ptr<FilmEncoder>(std::move(*opened));
  }
};

}  // namespace

std::shared_ptr<RecordingSystem> x11_recording_system() { return std::make_shared<X11RecordingSystem>(); }

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A process pinned to 2 of 16 cores gets 2. The call fails when the kernel's mask is larger than
  // cpu_set_t; the count below then steps in, and since that may be 0 when unknown, it too has a
  // floor of 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace dornak::capture::platform
