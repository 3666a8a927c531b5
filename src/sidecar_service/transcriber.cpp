/*
 * Turns an audio file into text with one pocketsphinx decoder, built at first use and kept for
 * later calls. transcribe holds mutex_ for the whole run, loads the model through load_locked, and
 * regroups the samples that decode_mono16k hands back into blocks of kFeedSamples. The feed lambda
 * closes an utterance and appends its hypothesis each time the decoder leaves speech; the last
 * utterance is closed after the file ends. config_ and decoder_ are owned here and freed in the
 * destructor.
 */
#include "sidecar_service/transcriber.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <vector>

#include "sidecar_service/audio_decoder.hpp"

namespace quillbay::sidecar_service {
namespace {

// The recognizer is fed in blocks of this many samples.
constexpr std::size_t kFeedSamples = 2048;

// Empty or missing hypotheses add nothing, so stretches of silence never leave double spaces.
void append_words(std::string& text, const char* hyp) {
  if (hyp == nullptr || *hyp == '\0') return;
  if (!text.empty()) text += ' ';
  text += hyp;
}

}  // namespace

void quiet_pocketsphinx_log() { err_set_logfp(nullptr); }

Transcriber::Transcriber(std::filesystem::path model_dir) : model_dir_(std::move(model_dir)) {}

Transcriber::~Transcriber() {
  if (decoder_ != nullptr) ps_free(decoder_);
  if (config_ != nullptr) cmd_ln_free_r(config_);
}

Result<void, ApiError> Transcriber::load_locked() {
  // A built decoder is reused; a failed load leaves both pointers null, so the next call tries
  // again.
  if (decoder_ != nullptr) return {};
  const std::filesystem::path hmm = model_dir_ / "en-us";
  const std::filesystem::path lm = model_dir_ / "en-us.lm.bin";
  const std::filesystem::path dict = model_dir_ / "cmudict-en-us.dict";
  std::error_code ec;
  for (const auto& p : {hmm, lm, dict}) {
    // exists() with an error_code does not throw; a path whose check fails counts as missing.
    if (!std::filesystem::exists(p, ec)) {
      return std::unexpected(ApiError{500, "Speech model not found: " + p.string()});
    }
  }
  config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                        dict.c_str(), "-logfn", "/dev/null", nullptr);
  if (config_ == nullptr)
    return std::unexpected(ApiError{500, "Cannot configure the speech recognizer"});
  decoder_ = ps_init(config_);
  if (decoder_ == nullptr) {
    // Freed and reset on failure, so the next call's load starts from nothing.
    cmd_ln_free_r(config_);
    config_ = nullptr;
    return std::unexpected(ApiError{500, "Cannot load the speech model from " + model_dir_.string()});
  }
  return {};
}

Result<std::string, ApiError> Transcriber::transcribe(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded) return std::unexpected(loaded.error());

  std::string text;
  std::vector<std::int16_t> pending;
  pending.reserve(kFeedSamples);
  bool in_utterance = false;
  bool failed = false;

  if (ps_start_utt(decoder_) < 0)
    return std::unexpected(ApiError{500, "The speech recognizer failed to start"});

  // Utterances are cut at the pauses the recognizer detects, so long recordings stay cheap.
  auto feed = [&](const std::int16_t* data, std::size_t n) {
    if (failed) return;
    if (ps_process_raw(decoder_, data, n, FALSE, FALSE) < 0) {
      failed = true;
      return;
    }
    bool speaking = ps_get_in_speech(decoder_) != 0;
    // An utterance is closed only after speech was seen in it, so a long silence does not end
    // empty utterances over and over.
    if (speaking && !in_utterance) in_utterance = true;
    if (!speaking && in_utterance) {
      ps_end_utt(decoder_);
      append_words(text, ps_get_hyp(decoder_, nullptr));
      // Once failed is set, every later block is dropped and the call ends in an error.
      if (ps_start_utt(decoder_) < 0) failed = true;
      in_utterance = false;
    }
  };

  auto decoded = decode_mono16k(path, [&](std::span<const std::int16_t> samples) {
    for (std::int16_t s : samples) {
      pending.push_back(s);
      // Chunks of any size become whole blocks here; the remainder below kFeedSamples is fed after
      // decoding ends.
      if (pending.size() == kFeedSamples) {
        feed(pending.data(), pending.size());
        pending.clear();
      }
    }
  });
  if (!pending.empty()) feed(pending.data(), pending.size());
  // Ended even when decoding or feeding failed, so the decoder is idle for the next call.
  ps_end_utt(decoder_);
  if (!decoded) return std::unexpected(decoded.error());
  if (failed) return std::unexpected(ApiError{500, "The speech recognizer failed on " + path});
  // The last utterance, which no pause closed, is added once ps_end_utt has finished it.
  append_words(text, ps_get_hyp(decoder_, nullptr));
  return text;
}

}  // namespace quillbay::sidecar_service
