// BGRA frames to an H.264 MP4: swscale, libx264, libavformat.
#include "capture/platform/recording_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace dornak::capture::platform {
namespace {

// Presentation times count in the MPEG clock; the mp4 muxer chooses its own timescale from it.
constexpr AVRational kTimeBase{1, 90000};
constexpr int kFramesPerSecond = 30;

std::string av_text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

std::string failure(std::string_view what, int code) { return fmt::format("{}: {}", what, av_text(code)); }

// FFmpeg and libx264 report every setting at their default level; only errors are of interest.
void quiet_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace

EncoderSettings encoder_settings_for(int width, int height, unsigned cores) {
  EncoderSettings settings;
  const long long pixels = static_cast<long long>(width) * height;
  const int threads = static_cast<int>(std::max(1u, cores));
  if (pixels <= 2560LL * 1600) {
    settings.preset = "veryfast";
    settings.scale_threads = std::min(threads, 2);
  } else {
    // Beyond 4 megapixels libx264 cannot hold 30 frames a second with its better presets on a
    // few cores; the fastest preset keeps the film smooth and the file a little larger.
    settings.preset = "ultrafast";
    settings.scale_threads = threads;
    // Measured with a screen that changes all over: 5K needs about 130 ms of CPU a frame here.
    if (threads < 4) {
      settings.frames_per_second = 10;
    } else if (threads < 12) {
      settings.frames_per_second = 15;
    }
  }
  settings.threads = 0;
  return settings;
}

bool h264_encoder_available() {
  quiet_ffmpeg();
  return avcodec_find_encoder_by_name("libx264") != nullptr;
}

struct RecordingEncoder::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  struct Band {
    SwsContext* scaler;
    int top;      // first source row
    int rows;     // source rows
    int out_top;  // first film row
  };
  std::vector<Band> scalers;
  int scaler_width = 0;
  int scaler_height = 0;
  int scale_threads = 1;
  AVFrame* picture = nullptr;
  AVPacket* packet = nullptr;
  bool header_written = false;
  bool finished = false;
  std::int64_t last_pts = AV_NOPTS_VALUE;
  std::int64_t frames = 0;
  std::chrono::steady_clock::duration scale_time{};

  ~State() {
    if (header_written && !finished) av_write_trailer(format);
    free_scalers();
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (format != nullptr) {
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // One converter per band of rows. A frame of the film's own size is cut into bands (an even
  // number of rows each, so that 4:2:0 chroma rows never straddle two) converted side by side;
  // a frame of another size is scaled whole by one converter.
  Result<void> ensure_scalers(int source_width, int source_height) {
    if (!scalers.empty() && scaler_width == source_width && scaler_height == source_height) return {};
    free_scalers();
    const bool same_size = source_width == codec->width && source_height == codec->height;
    const int count = same_size ? std::max(1, std::min(scale_threads, source_height / 64)) : 1;
    for (int band = 0; band < count; ++band) {
      const int top = same_size ? (source_height * band / count) & ~1 : 0;
      const int bottom = same_size && band + 1 < count ? (source_height * (band + 1) / count) & ~1 : source_height;
      const int out_top = same_size ? top : 0;
      const int out_height = same_size ? bottom - top : codec->height;
      SwsContext* scaler = sws_getContext(source_width, bottom - top, AV_PIX_FMT_BGRA, codec->width, out_height,
                                          AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (scaler == nullptr) {
        free_scalers();
        return fail("Bildwandler nicht verfügbar");
      }
      // Screen pixels are full-range sRGB; the film is tagged BT.709 in video range.
      const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
      sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
      scalers.push_back({scaler, top, bottom - top, out_top});
    }
    scaler_width = source_width;
    scaler_height = source_height;
    return {};
  }

  void free_scalers() {
    for (const Band& band : scalers) sws_freeContext(band.scaler);
    scalers.clear();
  }

  void convert(const Band& band, const std::uint8_t* bgra, int stride) const {
    const std::uint8_t* source[] = {bgra + static_cast<std::ptrdiff_t>(band.top) * stride};
    const int source_stride[] = {stride};
    std::uint8_t* target[] = {picture->data[0] + static_cast<std::ptrdiff_t>(band.out_top) * picture->linesize[0],
                              picture->data[1] + static_cast<std::ptrdiff_t>(band.out_top / 2) * picture->linesize[1],
                              picture->data[2] + static_cast<std::ptrdiff_t>(band.out_top / 2) * picture->linesize[2]};
    sws_scale(band.scaler, source, source_stride, 0, band.rows, target, picture->linesize);
  }

  // Sends `frame` (nullptr drains) and writes every packet the encoder hands back.
  Result<void> encode(const AVFrame* frame) {
    if (const int code = avcodec_send_frame(codec, frame); code < 0)
      return fail(failure("Kodieren fehlgeschlagen", code));
    for (;;) {
      const int code = avcodec_receive_packet(codec, packet);
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) return fail(failure("Kodieren fehlgeschlagen", code));
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int written = av_interleaved_write_frame(format, packet);
      av_packet_unref(packet);
      if (written < 0) return fail(failure("Schreiben der Aufnahme fehlgeschlagen", written));
    }
  }
};

RecordingEncoder::RecordingEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
RecordingEncoder::~RecordingEncoder() = default;

Result<std::unique_ptr<RecordingEncoder>> RecordingEncoder::open(const std::filesystem::path& path, int width,
                                                                 int height, const EncoderSettings& settings) {
  if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) {
    return fail(fmt::format("ungültige Filmgröße {}×{}", width, height));
  }
  quiet_ffmpeg();
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (h264 == nullptr) return fail("kein H.264-Kodierer (libx264) vorhanden");

  auto state = std::make_unique<State>();
  state->scale_threads = std::max(1, settings.scale_threads);
  // "file:" keeps every path a plain file: a name with a colon is never taken for another protocol.
  const std::string url = "file:" + path.string();
  if (const int code = avformat_alloc_output_context2(&state->format, nullptr, "mp4", url.c_str()); code < 0) {
    return fail(failure("MP4-Ausgabe nicht verfügbar", code));
  }

  state->codec = avcodec_alloc_context3(h264);
  state->packet = av_packet_alloc();
  state->picture = av_frame_alloc();
  if (state->codec == nullptr || state->packet == nullptr || state->picture == nullptr) {
    return fail("zu wenig Speicher für den Kodierer");
  }
  AVCodecContext* codec = state->codec;
  codec->width = width;
  codec->height = height;
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  codec->time_base = kTimeBase;
  const int rate = std::clamp(settings.frames_per_second, 1, kFramesPerSecond);
  codec->framerate = AVRational{rate, 1};
  codec->gop_size = 2 * rate;
  codec->thread_count = settings.threads;
  codec->color_range = AVCOL_RANGE_MPEG;
  codec->colorspace = AVCOL_SPC_BT709;
  codec->color_primaries = AVCOL_PRI_BT709;
  codec->color_trc = AVCOL_TRC_BT709;
  if ((state->format->oformat->flags & AVFMT_GLOBALHEADER) != 0) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(codec->priv_data, "preset", settings.preset.c_str(), 0);
  av_opt_set_int(codec->priv_data, "crf", settings.crf, 0);
  if (const int code = avcodec_open2(codec, h264, nullptr); code < 0) {
    return fail(failure("H.264-Kodierer lässt sich nicht öffnen", code));
  }

  state->stream = avformat_new_stream(state->format, nullptr);
  if (state->stream == nullptr) return fail("zu wenig Speicher für die MP4-Ausgabe");
  state->stream->time_base = kTimeBase;
  state->stream->avg_frame_rate = codec->framerate;
  if (const int code = avcodec_parameters_from_context(state->stream->codecpar, codec); code < 0) {
    return fail(failure("MP4-Ausgabe nicht verfügbar", code));
  }

  if (const int code = avio_open(&state->format->pb, url.c_str(), AVIO_FLAG_WRITE); code < 0) {
    return fail(failure(fmt::format("Datei {} lässt sich nicht anlegen", path.string()), code));
  }
  if (const int code = avformat_write_header(state->format, nullptr); code < 0) {
    return fail(failure("MP4-Kopf lässt sich nicht schreiben", code));
  }
  state->header_written = true;

  AVFrame* picture = state->picture;
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = width;
  picture->height = height;
  if (const int code = av_frame_get_buffer(picture, 0); code < 0) return fail(failure("zu wenig Speicher", code));
  return std::unique_ptr<RecordingEncoder>(new RecordingEncoder(std::move(state)));
}

Result<void> RecordingEncoder::write(const std::uint8_t* bgra, int stride, int source_width, int source_height,
                                     std::chrono::microseconds captured) {
  State& s = *state_;
  if (s.finished) return fail("die Aufnahme ist schon abgeschlossen");
  if (auto ready = s.ensure_scalers(source_width, source_height); !ready) return ready;
  // The encoder may still hold the previous picture; give it a buffer of its own then.
  if (const int code = av_frame_make_writable(s.picture); code < 0) return fail(failure("zu wenig Speicher", code));

  const auto scale_start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> helpers;
    for (std::size_t band = 1; band < s.scalers.size(); ++band) {
      helpers.emplace_back([&s, band, bgra, stride] { s.convert(s.scalers[band], bgra, stride); });
    }
    s.convert(s.scalers.front(), bgra, stride);
  }
  s.scale_time += std::chrono::steady_clock::now() - scale_start;

  std::int64_t pts = av_rescale_q(captured.count(), AVRational{1, 1000000}, kTimeBase);
  if (s.last_pts != AV_NOPTS_VALUE && pts <= s.last_pts) pts = s.last_pts + 1;
  s.last_pts = pts;
  s.picture->pts = pts;
  if (auto sent = s.encode(s.picture); !sent) return sent;
  ++s.frames;
  return {};
}

Result<void> RecordingEncoder::finish() {
  State& s = *state_;
  if (s.finished) return {};
  auto drained = s.encode(nullptr);
  s.finished = true;
  const int trailer = av_write_trailer(s.format);
  const int closed = avio_closep(&s.format->pb);
  if (!drained) return drained;
  if (trailer < 0) return fail(failure("MP4-Abschluss lässt sich nicht schreiben", trailer));
  if (closed < 0) return fail(failure("Schreiben der Aufnahme fehlgeschlagen", closed));
  return {};
}

int RecordingEncoder::width() const { return state_->codec->width; }
int RecordingEncoder::height() const { return state_->codec->height; }
std::int64_t RecordingEncoder::frames_written() const { return state_->frames; }
std::chrono::steady_clock::duration RecordingEncoder::scale_time() const { return state_->scale_time; }

}  // namespace dornak::capture::platform
