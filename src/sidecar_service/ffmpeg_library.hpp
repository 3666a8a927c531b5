// FFmpeg's libraries, loaded when audio is first decoded or measured rather than when the
// sidecar starts. libavformat and libavcodec bring over a hundred further shared libraries
// (codecs, hardware acceleration, network protocols) into a process that maps them; a sidecar
// that only records and serves files never maps any of them.
//
// The libraries are looked up by the sonames of the headers this file was compiled against
// (e.g. "libavcodec.so.59"), the same ones the linker would have recorded, so the functions
// below have exactly the declared types. They stay loaded until the process ends.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <string>

#include "base/result.hpp"

namespace quillbay::sidecar_service {

// The FFmpeg functions the decoder calls, under their own names.
struct FfmpegLibrary {
  // libavutil
  decltype(&::av_strerror) av_strerror;
  decltype(&::av_log_set_level) av_log_set_level;
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  decltype(&::av_frame_unref) av_frame_unref;
  decltype(&::av_channel_layout_copy) av_channel_layout_copy;
  decltype(&::av_channel_layout_default) av_channel_layout_default;
  decltype(&::av_channel_layout_uninit) av_channel_layout_uninit;
  // libavcodec
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_packet_unref) av_packet_unref;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_send_packet) avcodec_send_packet;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame;
  // libavformat
  decltype(&::avformat_open_input) avformat_open_input;
  decltype(&::avformat_close_input) avformat_close_input;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info;
  decltype(&::av_find_best_stream) av_find_best_stream;
  decltype(&::av_read_frame) av_read_frame;
  // libswresample
  decltype(&::swr_alloc_set_opts2) swr_alloc_set_opts2;
  decltype(&::swr_init) swr_init;
  decltype(&::swr_free) swr_free;
  decltype(&::swr_get_out_samples) swr_get_out_samples;
  decltype(&::swr_convert) swr_convert;
};

// The loaded libraries, loading them on the first call (safe from any thread), or why they
// could not be loaded (a library missing, or a function missing from it). A failed load is
// tried again on the next call.
Result<const FfmpegLibrary*> ffmpeg_library();

}  // namespace quillbay::sidecar_service
