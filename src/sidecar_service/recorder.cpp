/*
 * Runs one recording at a time. start opens a source and a WavWriter and hands both to a Session,
 * whose capture thread reads 100 ms blocks, appends them to the file and publishes each block's
 * level into level_. pause, resume and stop only set the session's atomic flags or join its thread
 * under mutex_, so the capture loop never takes the lock. finish_locked is the one way a session
 * ends; it needs mutex_ held and a session present.
 */
#include "sidecar_service/recorder.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "sidecar_service/media_time.hpp"

namespace quillbay::sidecar_service {

// A block of constant 3277 has an RMS near 0.1, which is -20 dBFS and gives (-20 + 60) / 60 ≈
// 0.67; an all-zero block returns 0 before log10 could give minus infinity.
double block_level(std::span<const std::int16_t> block) {
  if (block.empty()) return 0.0;
  double sum = 0.0;
  for (std::int16_t s : block) sum += static_cast<double>(s) * s;
  double rms = std::sqrt(sum / static_cast<double>(block.size())) / 32768.0;
  if (rms <= 0.0) return 0.0;
  double db = 20.0 * std::log10(rms);
  double level = (db + 60.0) / 60.0;
  return level < 0.0 ? 0.0 : (level > 1.0 ? 1.0 : level);
}

struct Recorder::Session {
  std::unique_ptr<AudioSource> source;
  WavWriter writer;
  std::atomic<bool> paused{false};
  std::atomic<bool> stopping{false};
  // Points at the Recorder's level_, so the thread can publish levels without holding the
  // Recorder; the Recorder's destructor joins the thread before level_ goes away.
  std::atomic<double>* level = nullptr;
  std::thread thread;
};

Recorder::Recorder(AudioSourceFactory open_source) : open_source_(std::move(open_source)) {}

Recorder::~Recorder() { shutdown(); }

void Recorder::capture(Session* session) {
  std::vector<std::int16_t> block(kBlockFrames);
  while (!session->stopping.load()) {
    auto got = session->source->read(block);
    // A failed read or write ends the thread but not the session: the file keeps what was written
    // until stop or the next start joins the thread and closes it.
    if (!got) {
      std::fprintf(stderr, "%s\n", got.error().c_str());
      break;
    }
    // A block read while paused, or while a stop is on its way, is dropped.
    if (session->paused.load() || session->stopping.load()) {
      session->level->store(0.0);
      continue;
    }
    auto written = session->writer.append(block);
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      break;
    }
    session->level->store(block_level(block));
  }
  session->level->store(0.0);
}

Result<std::filesystem::path, ApiError> Recorder::start(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return std::unexpected(ApiError{503, "The recording service is shutting down"});
  // A page that lost track of its recording must never be locked out: finish the old one first.
  if (session_) finish_locked();

  auto source = open_source_();
  if (!source) return std::unexpected(ApiError{503, source.error()});
  // The name is fixed, so a second start in the same folder truncates the earlier recording.
  std::filesystem::path file = folder / "recording.wav";
  auto writer = WavWriter::create(file, kRecordRate, 1);
  if (!writer) return std::unexpected(ApiError{500, writer.error()});

  auto session = std::make_unique<Session>(std::move(*source), std::move(*writer));
  session->level = &level_;
  // The thread gets a raw pointer; the Session sits in a unique_ptr so it stays at one address
  // until finish_locked has joined the thread.
  session->thread = std::thread(&Recorder::capture, session.get());
  session_ = std::move(session);
  return file;
}

Result<void, ApiError> Recorder::pause() {
  std::lock_guard lock(mutex_);
  if (!session_) return std::unexpected(ApiError{409, "Not recording"});
  session_->paused.store(true);
  // Cleared here as well, so a paused recording shows 0 without waiting for the thread's next
  // block.
  level_.store(0.0);
  return {};
}

Result<void, ApiError> Recorder::resume() {
  std::lock_guard lock(mutex_);
  if (!session_) return std::unexpected(ApiError{409, "Not recording"});
  session_->paused.store(false);
  return {};
}

Result<double, ApiError> Recorder::stop() {
  std::lock_guard lock(mutex_);
  if (!session_) return std::unexpected(ApiError{409, "Not recording"});
  return finish_locked();
}

double Recorder::finish_locked() {
  session_->stopping.store(true);
  // The capture thread wakes with the next block (at most 100 ms) and sees the flag.
  if (session_->thread.joinable()) session_->thread.join();
  // Frames come from the bytes actually written, so dropped blocks never count; value_or(0.0)
  // covers the nothing that seconds_of gives for a negative count.
  double seconds =
      seconds_of(static_cast<std::int64_t>(session_->writer.frames()), 1, kRecordRate).value_or(0.0);
  // Closed only after the join, when the thread can no longer append.
  session_->writer.close();
  session_.reset();
  level_.store(0.0);
  return seconds;
}

double Recorder::level() const { return level_.load(); }

void Recorder::shutdown() {
  std::lock_guard lock(mutex_);
  // Set under the same lock that start checks, so no later start can open a session.
  shut_down_ = true;
  if (session_) finish_locked();
}

}  // namespace quillbay::sidecar_service
