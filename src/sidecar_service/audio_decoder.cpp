/*
 * Reads audio files through an FFmpeg library loaded at run time, for two jobs: the file's length
 * in seconds, and its audio decoded, mixed down to mono and resampled to 16 kHz signed 16-bit
 * samples that are handed to a sink chunk by chunk. Both jobs open the file the same way and pick
 * FFmpeg's best audio stream. FFmpeg failures become a 422 ApiError naming the file, and an
 * allocation failure becomes 500. Every FFmpeg object sits in a unique_ptr whose deleter frees it
 * through the same loaded library, so each early return releases what was already made.
 */
#include "sidecar_service/audio_decoder.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "sidecar_service/ffmpeg_library.hpp"
#include "sidecar_service/media_time.hpp"

namespace quillbay::sidecar_service {
namespace {

// Each deleter frees through the loaded library it was made with.
struct FormatCloser {
  const FfmpegLibrary* av;
  void operator()(AVFormatContext* f) const { av->avformat_close_input(&f); }
};
struct CodecFreer {
  const FfmpegLibrary* av;
  void operator()(AVCodecContext* c) const { av->avcodec_free_context(&c); }
};
struct SwrFreer {
  const FfmpegLibrary* av;
  void operator()(SwrContext* s) const { av->swr_free(&s); }
};
struct PacketFreer {
  const FfmpegLibrary* av;
  void operator()(AVPacket* p) const { av->av_packet_free(&p); }
};
struct FrameFreer {
  const FfmpegLibrary* av;
  void operator()(AVFrame* f) const { av->av_frame_free(&f); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// The buffer starts zeroed, so the text is terminated even if av_strerror writes nothing into it.
ApiError unreadable(const FfmpegLibrary* av, const std::string& path, int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av->av_strerror(code, buf, sizeof buf);
  return ApiError{422, "Unreadable or unsupported audio file: " + path + " (" + buf + ")"};
}

ApiError unreadable(const std::string& path, const std::string& why) {
  return ApiError{422, "Unreadable or unsupported audio file: " + path + " (" + why + ")"};
}

// The stream index is a position in format's stream array and means something only while format is
// alive.
struct OpenAudio {
  const FfmpegLibrary* av;
  FormatPtr format;
  int stream = -1;
};

// Loads FFmpeg if it is not yet loaded; a file cannot be read without it.
Result<OpenAudio, ApiError> open_audio(const std::string& path) {
  auto library = ffmpeg_library();
  if (!library) {
    return std::unexpected(unreadable(path, "FFmpeg could not be loaded: " + library.error()));
  }
  const FfmpegLibrary* av = *library;
  AVFormatContext* raw = nullptr;
  // On failure avformat_open_input frees the context it made, so raw is wrapped only after
  // success.
  int rc = av->avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) return std::unexpected(unreadable(av, path, rc));
  FormatPtr format(raw, FormatCloser{av});
  rc = av->avformat_find_stream_info(format.get(), nullptr);
  if (rc < 0) return std::unexpected(unreadable(av, path, rc));
  // A negative result, as for a file without audio, is reported as unreadable.
  int stream = av->av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return std::unexpected(unreadable(path, "no audio stream"));
  return OpenAudio{av, std::move(format), stream};
}

// A count of a stream's or the container's time units, in seconds (see media_time.hpp: never
// `count * av_q2d(time_base)`, whose two roundings put noise into the last digits).
std::optional<double> seconds_in(std::int64_t count, AVRational time_base) {
  return seconds_of(count, time_base.num, time_base.den);
}

}  // namespace

// The stream's stated duration comes first, then the container's; failing both, every packet of
// the stream is read, and the length runs from the earliest timestamp to the latest timestamp plus
// that packet's duration. Example: packets at pts 0 and 960, each lasting 960, in time base
// 1/48000 give (1920 - 0) / 48000 = 0.04 s.
Result<double, ApiError> audio_duration(const std::string& path) {
  auto opened = open_audio(path);
  if (!opened) return std::unexpected(opened.error());
  const FfmpegLibrary* av = opened->av;
  AVFormatContext* format = opened->format.get();
  AVStream* stream = format->streams[opened->stream];

  // A length guessed from the bit rate can be far off; only stated lengths are taken as they are.
  if (format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      if (auto seconds = seconds_in(stream->duration, stream->time_base)) return *seconds;
    }
    // The container's duration counts AV_TIME_BASE units (microseconds), so 2500000 gives 2.5 s.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
      if (auto seconds = seconds_in(format->duration, AVRational{1, AV_TIME_BASE})) return *seconds;
    }
  }

  std::unique_ptr<AVPacket, PacketFreer> packet(av->av_packet_alloc(), PacketFreer{av});
  if (!packet) return std::unexpected(ApiError{500, "Out of memory"});
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  bool any = false;
  int rc = 0;
  while ((rc = av->av_read_frame(format, packet.get())) >= 0) {
    if (packet->stream_index == opened->stream) {
      // The pts is preferred, the dts stands in when there is none, and a packet with neither is
      // left out.
      std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (ts != AV_NOPTS_VALUE) {
        first = std::min(first, ts);
        // A negative duration counts as zero, so the end is never before the packet's own
        // timestamp.
        end = std::max(end, ts + std::max<std::int64_t>(packet->duration, 0));
        any = true;
      }
    }
    av->av_packet_unref(packet.get());
  }
  // A read error after some timestamps were seen is treated like the end of the file: the span
  // found so far is the length.
  if (rc != AVERROR_EOF && !any) return std::unexpected(unreadable(av, path, rc));
  // A stream whose packets carry no timestamp at all has length 0.
  if (!any) return 0.0;
  if (auto seconds = seconds_in(end - first, stream->time_base)) return *seconds;
  return std::unexpected(unreadable(path, "its time base is not a length"));
}

// Returns how many 16 kHz mono samples went to sink. The span sink gets points into a buffer
// reused for the next chunk, so it is valid only during that call.
Result<std::uint64_t, ApiError> decode_mono16k(
    const std::string& path, const std::function<void(std::span<const std::int16_t>)>& sink) {
  auto opened = open_audio(path);
  if (!opened) return std::unexpected(opened.error());
  const FfmpegLibrary* av = opened->av;
  AVFormatContext* format = opened->format.get();
  AVStream* stream = format->streams[opened->stream];

  const AVCodec* codec = av->avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return std::unexpected(unreadable(path, "no decoder for its audio"));
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(av->avcodec_alloc_context3(codec), CodecFreer{av});
  if (!decoder) return std::unexpected(ApiError{500, "Out of memory"});
  int rc = av->avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  if (rc < 0) return std::unexpected(unreadable(av, path, rc));
  decoder->pkt_timebase = stream->time_base;
  rc = av->avcodec_open2(decoder.get(), codec, nullptr);
  if (rc < 0) return std::unexpected(unreadable(av, path, rc));

  std::unique_ptr<AVPacket, PacketFreer> packet(av->av_packet_alloc(), PacketFreer{av});
  std::unique_ptr<AVFrame, FrameFreer> frame(av->av_frame_alloc(), FrameFreer{av});
  if (!packet || !frame) return std::unexpected(ApiError{500, "Out of memory"});

  std::unique_ptr<SwrContext, SwrFreer> resampler(nullptr, SwrFreer{av});
  std::vector<std::int16_t> out;
  std::uint64_t total = 0;

  // The resampler is made from the first decoded frame, whose layout and rate are the real ones.
  auto make_resampler = [&](const AVFrame* f) -> Result<void, ApiError> {
    AVChannelLayout in_layout{};
    // A layout with no channels or an unspecified order is replaced by FFmpeg's default layout for
    // its channel count, at least one channel.
    if (f->ch_layout.nb_channels > 0 && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
      av->av_channel_layout_copy(&in_layout, &f->ch_layout);
    } else {
      av->av_channel_layout_default(&in_layout, std::max(f->ch_layout.nb_channels, 1));
    }
    AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* swr = nullptr;
    int r = av->swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, 16000, &in_layout,
                                    static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    // The copied input layout is released on every path, once the resampler options have been set
    // from it.
    av->av_channel_layout_uninit(&in_layout);
    if (r < 0 || swr == nullptr) return std::unexpected(unreadable(av, path, r));
    // The resampler is owned before swr_init, so it is freed even when init fails.
    resampler.reset(swr);
    r = av->swr_init(swr);
    if (r < 0) return std::unexpected(unreadable(av, path, r));
    return {};
  };

  auto emit = [&](const std::uint8_t** in, int in_samples) -> Result<void, ApiError> {
    // This bound covers the output for in_samples plus what the resampler still holds, so a single
    // convert fits in the resized buffer; 1024 input samples at 48 kHz give roughly 342 at 16 kHz.
    int room = av->swr_get_out_samples(resampler.get(), in_samples);
    if (room <= 0) return {};
    out.resize(static_cast<std::size_t>(room));
    std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out.data());
    int got = av->swr_convert(resampler.get(), &dst, room, in, in_samples);
    if (got < 0) return std::unexpected(unreadable(av, path, got));
    if (got > 0) {
      sink(std::span<const std::int16_t>(out.data(), static_cast<std::size_t>(got)));
      total += static_cast<std::uint64_t>(got);
    }
    return {};
  };

  auto drain = [&]() -> Result<void, ApiError> {
    while (true) {
      int r = av->avcodec_receive_frame(decoder.get(), frame.get());
      // EAGAIN means the decoder needs another packet, and EOF means it is fully drained; neither
      // is an error.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return {};  // a damaged frame: skip it
      if (!resampler) {
        if (auto made = make_resampler(frame.get()); !made) return made;
      }
      auto sent = emit(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
      av->av_frame_unref(frame.get());
      if (!sent) return sent;
    }
  };

  while ((rc = av->av_read_frame(format, packet.get())) >= 0) {
    if (packet->stream_index == opened->stream) {
      // Damaged packets are rejected here and skipped; the rest of the file still counts.
      if (av->avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
        if (auto d = drain(); !d) return std::unexpected(d.error());
      }
    }
    av->av_packet_unref(packet.get());
  }
  // A null packet puts the decoder into draining mode, so the drain that follows returns the
  // frames it still held.
  av->avcodec_send_packet(decoder.get(), nullptr);
  if (auto d = drain(); !d) return std::unexpected(d.error());
  if (resampler) {
    // A null input flushes the samples the resampler kept back. Without a resampler no frame was
    // ever decoded, and the total stays 0.
    if (auto e = emit(nullptr, 0); !e) return std::unexpected(e.error());
  }
  return total;
}

}  // namespace quillbay::sidecar_service
