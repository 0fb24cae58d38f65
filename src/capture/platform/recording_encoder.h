// The film side of a recording: BGRA frames converted to YUV 4:2:0 (swscale, in bands of rows side
// by side), encoded as H.264 with libx264 and muxed into an MP4 file through libavformat.
//
// Frames carry the time at which they were grabbed, and that time becomes their presentation
// time, so a slow start of the encoder or a dropped frame never stretches or squeezes the film.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "capture/platform/recording_system.h"
#include "core/result.h"

namespace dornak::capture::platform {

// The settings for a film of this pixel size on `cores` cores: large films trade compression for
// speed, and on fewer than 12 cores they are grabbed at 15 frames a second (10 below 4 cores),
// which the encoder holds steadily, rather than at 30 with frames dropped at random.
EncoderSettings encoder_settings_for(int width, int height, unsigned cores);

// Whether this FFmpeg build has libx264.
bool h264_encoder_available();

class RecordingEncoder final : public FilmEncoder {
 public:
  ~RecordingEncoder() override;
  RecordingEncoder(const RecordingEncoder&) = delete;
  RecordingEncoder& operator=(const RecordingEncoder&) = delete;

  // Creates the file at `path` and writes the container header. `width` and `height` must be even.
  static Result<std::unique_ptr<RecordingEncoder>> open(const std::filesystem::path& path, int width, int height,
                                                        const EncoderSettings& settings);

  std::size_t picture_bytes() const override;
  Result<void> convert(const FrameView& frame, std::uint8_t* picture) override;
  Result<void> write(const std::uint8_t* picture, std::chrono::microseconds captured) override;

  // Drains the encoder and writes the trailer; the file is complete afterwards. Called once.
  Result<void> finish() override;

  int width() const;
  int height() const;
  std::int64_t frames_written() const;
  FilmTimes times() const override;

 private:
  struct State;
  explicit RecordingEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dornak::capture::platform
