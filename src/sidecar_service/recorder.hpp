// The one recording of the service: captures the input into <folder>/recording.wav on a thread of
// its own, can be paused and resumed, and reports the input level of the latest block.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "base/result.hpp"
#include "sidecar_service/api_error.hpp"
#include "sidecar_service/audio_source.hpp"
#include "sidecar_service/wav_file.hpp"

namespace quillbay::sidecar_service {

// Level of a block from 0 to 1: its RMS on a decibel scale, -60 dBFS and below as 0, full scale as 1.
double block_level(std::span<const std::int16_t> block);

class Recorder {
 public:
  // Samples per block read from the source: 100 ms.
  static constexpr std::size_t kBlockFrames = kRecordRate / 10;

  explicit Recorder(AudioSourceFactory open_source);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts recording into `folder`/recording.wav. A running recording is finished first.
  Result<std::filesystem::path, ApiError> start(const std::filesystem::path& folder);
  Result<void, ApiError> pause();
  Result<void, ApiError> resume();
  // Finishes the recording; the result is the recorded length in seconds, pauses excluded.
  Result<double, ApiError> stop();
  // Level of the latest block; 0 unless recording and not paused.
  double level() const;
  // Finishes any recording and refuses new ones (the service is ending).
  void shutdown();

 private:
  struct Session;
  double finish_locked();
  static void capture(Session* session);

  AudioSourceFactory open_source_;
  std::mutex mutex_;  // held by start, pause, resume, stop and shutdown
  std::unique_ptr<Session> session_;
  std::atomic<double> level_{0.0};
  bool shut_down_ = false;
};

}  // namespace quillbay::sidecar_service
