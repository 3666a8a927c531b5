// Offline speech recognition with pocketsphinx and its US English model. The decoder is loaded at
// the first transcription and kept; transcriptions run one at a time.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "base/result.hpp"
#include "sidecar_service/api_error.hpp"

struct ps_decoder_s;
struct cmd_ln_s;

namespace quillbay::sidecar_service {

class Transcriber {
 public:
  // `model_dir` holds the acoustic model folder "en-us", "en-us.lm.bin" and "cmudict-en-us.dict".
  explicit Transcriber(std::filesystem::path model_dir);
  ~Transcriber();
  Transcriber(const Transcriber&) = delete;
  Transcriber& operator=(const Transcriber&) = delete;

  // The words heard in the audio file, separated by single spaces.
  Result<std::string, ApiError> transcribe(const std::string& path);

 private:
  Result<void, ApiError> load_locked();

  std::filesystem::path model_dir_;
  std::mutex mutex_;
  cmd_ln_s* config_ = nullptr;
  ps_decoder_s* decoder_ = nullptr;
};

// Silences the recognizer's own log output (the service reports its own errors).
void quiet_pocketsphinx_log();

}  // namespace quillbay::sidecar_service
