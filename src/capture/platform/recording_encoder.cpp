// BGRA frames to an H.264 MP4: swscale, libx264, libavformat, in fragments that each begin at a
// key frame.
#include "capture/platform/recording_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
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
    settings.sliced_threads = true;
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
  // A picture is one block of memory: the Y plane, then U, then V, each row padded to 64 bytes.
  int luma_stride = 0;
  int chroma_stride = 0;
  std::size_t picture_bytes = 0;
  AVFrame* wrapper = nullptr;  // a picture handed to the encoder, wrapped without copying
  AVPacket* packet = nullptr;
  bool header_written = false;
  bool finished = false;
  std::filesystem::path path;
  // Where the file ends after the last fragment that reached it whole (the header's end before the
  // first), how many such fragments there are, and the packets of the fragment being collected.
  std::int64_t whole_end = 0;
  int whole_fragments = 0;
  int pending_packets = 0;
  // The text of the first write that failed; nothing is written after it.
  std::optional<std::string> write_failure;
  std::int64_t last_pts = AV_NOPTS_VALUE;
  std::int64_t frames = 0;
  FilmTimes times;

  ~State() {
    if (header_written && !finished) {
      if (write_failure) {
        keep_whole_fragments();
      } else {
        av_write_trailer(format);
      }
    }
    free_scalers();
    av_frame_free(&wrapper);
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

  struct Planes {
    std::uint8_t* data[3];
    int linesize[3];
  };
  Planes planes(std::uint8_t* picture) const {
    const std::size_t luma = static_cast<std::size_t>(luma_stride) * codec->height;
    const std::size_t chroma = static_cast<std::size_t>(chroma_stride) * (codec->height / 2);
    return {{picture, picture + luma, picture + luma + chroma}, {luma_stride, chroma_stride, chroma_stride}};
  }

  void convert(const Band& band, const std::uint8_t* bgra, int stride, const Planes& to) const {
    const std::uint8_t* source[] = {bgra + static_cast<std::ptrdiff_t>(band.top) * stride};
    const int source_stride[] = {stride};
    std::uint8_t* target[] = {to.data[0] + static_cast<std::ptrdiff_t>(band.out_top) * to.linesize[0],
                              to.data[1] + static_cast<std::ptrdiff_t>(band.out_top / 2) * to.linesize[1],
                              to.data[2] + static_cast<std::ptrdiff_t>(band.out_top / 2) * to.linesize[2]};
    sws_scale(band.scaler, source, source_stride, 0, band.rows, target, to.linesize);
  }

  // Sends `frame` (nullptr drains) and writes every packet the encoder hands back.
  Result<void> encode(const AVFrame* frame) {
    using Steady = std::chrono::steady_clock;
    Steady::time_point begun = Steady::now();
    if (const int code = avcodec_send_frame(codec, frame); code < 0)
      return fail(failure("Kodieren fehlgeschlagen", code));
    for (;;) {
      const int code = avcodec_receive_packet(codec, packet);
      times.encode += Steady::now() - begun;
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) return fail(failure("Kodieren fehlgeschlagen", code));
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      begun = Steady::now();
      const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      Result<void> written = key ? complete_fragment() : Result<void>{};
      if (written) {
        const int sent = av_write_frame(format, packet);
        if (sent < 0) written = write_failed(sent);
        ++pending_packets;
      }
      av_packet_unref(packet);
      const Steady::time_point after = Steady::now();
      times.write += after - begun;
      begun = after;
      if (!written) return written;
    }
  }

  Result<void> write_failed(int code) {
    if (!write_failure) write_failure = failure("Schreiben der Aufnahme fehlgeschlagen", code);
    return fail(*write_failure);
  }

  // Writes the fragment collected so far and, once it is on its way to the disk whole, notes where
  // the file ends.
  Result<void> complete_fragment() {
    if (write_failure) return fail(*write_failure);
    if (pending_packets == 0) return {};
    if (const int code = av_write_frame(format, nullptr); code < 0) return write_failed(code);
    avio_flush(format->pb);
    if (format->pb->error < 0) return write_failed(format->pb->error);
    whole_end = avio_tell(format->pb);
    ++whole_fragments;
    pending_packets = 0;
    return {};
  }

  // After a failed write: the file ends with its last whole fragment, or goes when it has none.
  void keep_whole_fragments() {
    if (format->pb != nullptr) avio_closep(&format->pb);
    std::error_code ignored;
    if (whole_fragments == 0) {
      std::filesystem::remove(path, ignored);
    } else {
      std::filesystem::resize_file(path, static_cast<std::uintmax_t>(whole_end), ignored);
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
  state->wrapper = av_frame_alloc();
  if (state->codec == nullptr || state->packet == nullptr || state->wrapper == nullptr) {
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
  // Slices of one frame encoded side by side, rather than several frames at once: libx264 then
  // keeps two or three pictures instead of one per thread, which at 5K saves hundreds of MB whose
  // first touch stalled the first second of every recording.
  if (settings.sliced_threads) av_opt_set(codec->priv_data, "x264-params", "sliced-threads=1", 0);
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
  // Fragments of our own making, one from each key frame, behind a header that holds no samples.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
  const int header = avformat_write_header(state->format, &options);
  av_dict_free(&options);
  if (header < 0) return fail(failure("MP4-Kopf lässt sich nicht schreiben", header));
  state->header_written = true;
  state->path = path;
  avio_flush(state->format->pb);
  if (state->format->pb->error < 0)
    return fail(failure("MP4-Kopf lässt sich nicht schreiben", state->format->pb->error));
  state->whole_end = avio_tell(state->format->pb);

  state->luma_stride = (width + 63) & ~63;
  state->chroma_stride = (width / 2 + 63) & ~63;
  state->picture_bytes = static_cast<std::size_t>(state->luma_stride) * height +
                         static_cast<std::size_t>(state->chroma_stride) * height;  // two chroma planes of half height
  return std::unique_ptr<RecordingEncoder>(new RecordingEncoder(std::move(state)));
}

std::size_t RecordingEncoder::picture_bytes() const { return state_->picture_bytes; }

Result<void> RecordingEncoder::convert(const FrameView& source, std::uint8_t* picture) {
  State& s = *state_;
  const int width = static_cast<int>(source.width), height = static_cast<int>(source.height);
  const int stride = static_cast<int>(source.stride);
  if (auto ready = s.ensure_scalers(width, height); !ready) return ready;
  const State::Planes to = s.planes(picture);
  const auto scale_start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> helpers;
    for (std::size_t band = 1; band < s.scalers.size(); ++band) {
      helpers.emplace_back([&s, band, &source, stride, &to] { s.convert(s.scalers[band], source.data, stride, to); });
    }
    s.convert(s.scalers.front(), source.data, stride, to);
  }
  s.times.convert += std::chrono::steady_clock::now() - scale_start;
  return {};
}

Result<void> RecordingEncoder::write(const std::uint8_t* picture, std::chrono::microseconds captured) {
  State& s = *state_;
  if (s.finished) return fail("die Aufnahme ist schon abgeschlossen");
  if (s.write_failure) return fail(*s.write_failure);
  // The picture stays the caller's: libx264 copies it into frames of its own while it is sent,
  // so the wrapper's release does nothing.
  AVFrame* frame = s.wrapper;
  frame->buf[0] = av_buffer_create(
      const_cast<std::uint8_t*>(picture), s.picture_bytes, [](void*, std::uint8_t*) {}, nullptr,
      AV_BUFFER_FLAG_READONLY);
  if (frame->buf[0] == nullptr) return fail("zu wenig Speicher für den Kodierer");
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = s.codec->width;
  frame->height = s.codec->height;
  const State::Planes planes = s.planes(const_cast<std::uint8_t*>(picture));
  for (int plane = 0; plane < 3; ++plane) {
    frame->data[plane] = planes.data[plane];
    frame->linesize[plane] = planes.linesize[plane];
  }

  std::int64_t pts = av_rescale_q(captured.count(), AVRational{1, 1000000}, kTimeBase);
  if (s.last_pts != AV_NOPTS_VALUE && pts <= s.last_pts) pts = s.last_pts + 1;
  s.last_pts = pts;
  frame->pts = pts;
  auto sent = s.encode(frame);
  av_frame_unref(frame);
  if (!sent) return sent;
  ++s.frames;
  return {};
}

Result<void> RecordingEncoder::finish() {
  State& s = *state_;
  if (s.finished) return {};
  s.finished = true;
  if (s.write_failure) {
    s.keep_whole_fragments();
    return fail(*s.write_failure);
  }
  auto drained = s.encode(nullptr);
  if (drained) drained = s.complete_fragment();
  if (!drained) {
    s.keep_whole_fragments();
    return drained;
  }
  const int trailer = av_write_trailer(s.format);
  const int closed = avio_closep(&s.format->pb);
  if (trailer < 0 || closed < 0) {
    // The fragments are whole; only the index after them is missing or cut.
    std::error_code ignored;
    std::filesystem::resize_file(s.path, static_cast<std::uintmax_t>(s.whole_end), ignored);
    return fail(
        failure(trailer < 0 ? "MP4-Abschluss lässt sich nicht schreiben" : "Schreiben der Aufnahme fehlgeschlagen",
                trailer < 0 ? trailer : closed));
  }
  return {};
}

int RecordingEncoder::width() const { return state_->codec->width; }
int RecordingEncoder::height() const { return state_->codec->height; }
std::int64_t RecordingEncoder::frames_written() const { return state_->frames; }
FilmTimes RecordingEncoder::times() const { return state_->times; }

}  // namespace dornak::capture::platform
