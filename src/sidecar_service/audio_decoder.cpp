#include "sidecar_service/audio_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace sidecar {
namespace {

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

ApiError unreadable(const std::string& path, int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return ApiError{422, "Unreadable or unsupported audio file: " + path + " (" + buf + ")"};
}

ApiError unreadable(const std::string& path, const char* why) {
  return ApiError{422, "Unreadable or unsupported audio file: " + path + " (" + why + ")"};
}

struct OpenAudio {
  FormatPtr format;
  int stream = -1;
};

std::expected<OpenAudio, ApiError> open_audio(const std::string& path) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) return std::unexpected(unreadable(path, rc));
  FormatPtr format(raw);
  rc = avformat_find_stream_info(format.get(), nullptr);
  if (rc < 0) return std::unexpected(unreadable(path, rc));
  int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return std::unexpected(unreadable(path, "no audio stream"));
  return OpenAudio{std::move(format), stream};
}

}  // namespace

void quiet_ffmpeg_log() { av_log_set_level(AV_LOG_QUIET); }

std::expected<double, ApiError> audio_duration(const std::string& path) {
  auto opened = open_audio(path);
  if (!opened) return std::unexpected(opened.error());
  AVFormatContext* format = opened->format.get();
  AVStream* stream = format->streams[opened->stream];

  // A length guessed from the bit rate can be far off; only stated lengths are taken as they are.
  if (format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    }
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
      return static_cast<double>(format->duration) / AV_TIME_BASE;
    }
  }

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!packet) return std::unexpected(ApiError{500, "Out of memory"});
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  bool any = false;
  int rc = 0;
  while ((rc = av_read_frame(format, packet.get())) >= 0) {
    if (packet->stream_index == opened->stream) {
      std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (ts != AV_NOPTS_VALUE) {
        first = std::min(first, ts);
        end = std::max(end, ts + std::max<std::int64_t>(packet->duration, 0));
        any = true;
      }
    }
    av_packet_unref(packet.get());
  }
  if (rc != AVERROR_EOF && !any) return std::unexpected(unreadable(path, rc));
  if (!any) return 0.0;
  return static_cast<double>(end - first) * av_q2d(stream->time_base);
}

std::expected<std::uint64_t, ApiError> decode_mono16k(
    const std::string& path, const std::function<void(std::span<const std::int16_t>)>& sink) {
  auto opened = open_audio(path);
  if (!opened) return std::unexpected(opened.error());
  AVFormatContext* format = opened->format.get();
  AVStream* stream = format->streams[opened->stream];

  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return std::unexpected(unreadable(path, "no decoder for its audio"));
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder) return std::unexpected(ApiError{500, "Out of memory"});
  int rc = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  if (rc < 0) return std::unexpected(unreadable(path, rc));
  decoder->pkt_timebase = stream->time_base;
  rc = avcodec_open2(decoder.get(), codec, nullptr);
  if (rc < 0) return std::unexpected(unreadable(path, rc));

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame) return std::unexpected(ApiError{500, "Out of memory"});

  std::unique_ptr<SwrContext, SwrFreer> resampler;
  std::vector<std::int16_t> out;
  std::uint64_t total = 0;

  // The resampler is made from the first decoded frame, whose layout and rate are the real ones.
  auto make_resampler = [&](const AVFrame* f) -> std::expected<void, ApiError> {
    AVChannelLayout in_layout{};
    if (f->ch_layout.nb_channels > 0 && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_copy(&in_layout, &f->ch_layout);
    } else {
      av_channel_layout_default(&in_layout, std::max(f->ch_layout.nb_channels, 1));
    }
    AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* swr = nullptr;
    int r = swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, 16000, &in_layout,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    if (r < 0 || swr == nullptr) return std::unexpected(unreadable(path, r));
    resampler.reset(swr);
    r = swr_init(swr);
    if (r < 0) return std::unexpected(unreadable(path, r));
    return {};
  };

  auto emit = [&](const std::uint8_t** in, int in_samples) -> std::expected<void, ApiError> {
    int room = swr_get_out_samples(resampler.get(), in_samples);
    if (room <= 0) return {};
    out.resize(static_cast<std::size_t>(room));
    std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out.data());
    int got = swr_convert(resampler.get(), &dst, room, in, in_samples);
    if (got < 0) return std::unexpected(unreadable(path, got));
    if (got > 0) {
      sink(std::span<const std::int16_t>(out.data(), static_cast<std::size_t>(got)));
      total += static_cast<std::uint64_t>(got);
    }
    return {};
  };

  auto drain = [&]() -> std::expected<void, ApiError> {
    while (true) {
      int r = avcodec_receive_frame(decoder.get(), frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return {};  // a damaged frame: skip it
      if (!resampler) {
        if (auto made = make_resampler(frame.get()); !made) return made;
      }
      auto sent = emit(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
      av_frame_unref(frame.get());
      if (!sent) return sent;
    }
  };

  while ((rc = av_read_frame(format, packet.get())) >= 0) {
    if (packet->stream_index == opened->stream) {
      // Damaged packets are rejected here and skipped; the rest of the file still counts.
      if (avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
        if (auto d = drain(); !d) return std::unexpected(d.error());
      }
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(decoder.get(), nullptr);
  if (auto d = drain(); !d) return std::unexpected(d.error());
  if (resampler) {
    if (auto e = emit(nullptr, 0); !e) return std::unexpected(e.error());
  }
  return total;
}

}  // namespace sidecar
