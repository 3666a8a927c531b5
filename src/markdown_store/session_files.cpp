#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/result.hpp"
#include "files/files.hpp"
#include "markdown_store/layout.hpp"
#include "markdown_store/record_file.hpp"
#include "markdown_store/store.hpp"
#include "markdown_store/store_internal.hpp"
#include "text/utf8.hpp"

namespace quillbay::markdown_store {

using namespace detail;

namespace {

// Re-reads session.md and writes it back with `change` applied and its body unchanged.
template <class Change>
Result<SessionRecord> rewrite_session(const std::filesystem::path& folder, Change&& change) {
  std::optional<RecordFile<SessionRecord>> file =
      parse_front_matter<SessionRecord>(folder / "session.md");
  if (!file) return std::unexpected(std::string(failed_to_read_session));
  change(file->record);
  if (auto written = write_markdown(folder / "session.md", file->record, file->body); !written)
    return std::unexpected(written.error());
  return std::move(file->record);
}

// Copies everything from `in` to `out` in the kernel where it can (copy_file_range, then
// sendfile), with a plain read and write loop as the last resort. Gives the errno of a failure.
int copy_contents(int in, int out) {
  constexpr std::size_t chunk = std::size_t{1} << 30;
  bool first = true;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
    if (n > 0) {
      first = false;
      continue;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (!first || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
      return errno;
    break;
  }
  for (first = true;;) {
    const ssize_t n = ::sendfile(out, in, nullptr, chunk);
    if (n > 0) {
      first = false;
      continue;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (!first || (errno != EINVAL && errno != ENOSYS)) return errno;
    break;
  }
  std::string buffer(std::size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (!files::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return errno;
  }
}

// Drops the cached pages of the file about to be replaced (a hint; a failure is harmless): the
// copy then does not first have to push them out of memory.
void drop_cached_pages(const std::filesystem::path& path) {
  const files::Fd old(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat st;
  if (old && ::fstat(old.get(), &st) == 0 && S_ISREG(st.st_mode))
    ::posix_fadvise(old.get(), 0, 0, POSIX_FADV_DONTNEED);
}

// The copy of an import while it is checked: the file, open for writing, and the folder that
// holds it under the target's temporary name. The copy itself is named as the target is,
// because the sidecar takes an audio file only by a name that ends in its extension, which no
// temporary name does; the folder's temporary name is what a clean-up knows it by.
struct StagedCopy {
  files::TemporaryFile file;
  std::filesystem::path folder;
};

// Removes a staged copy with its folder.
void discard(StagedCopy& staged) {
  staged.file.fd.close();
  ::unlink(staged.file.path.c_str());
  ::rmdir(staged.folder.c_str());
}

// Copies everything from `in` into a new staged copy for `target`. Gives the errno of a failure,
// with nothing left behind.
Result<StagedCopy, int> stage_copy(int in, const std::filesystem::path& target) {
  const std::filesystem::path folder = files::temporary_path(target);
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(errno);
  std::filesystem::path path = folder / target.filename();
  files::Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out) {
    const int error = errno;
    ::rmdir(folder.c_str());
    return std::unexpected(error);
  }
  StagedCopy staged{{std::move(out), std::move(path)}, folder};
  if (const int error = copy_contents(in, staged.file.fd.get()); error != 0) {
    discard(staged);
    return std::unexpected(error);
  }
  return staged;
}

// Copies `source` to `target`. The copy is made in the target's folder and handed to `check`
// first: only a copy it accepts goes further, so that the bytes that were checked are the bytes
// that take the target's place, whatever happens to `source` meanwhile. A refused copy is
// removed and the refusal given back, with nothing else touched. The accepted copy is renamed
// beside the target under a temporary name, flushed to disk and then put in its place (the
// folder flushed after), so that neither an interrupted copy nor a crash right after it harms
// an existing file of that name or leaves an empty one. An existing recording is swapped out
// with one atomic exchange and given back under the temporary's name for the caller to remove
// (removing a large file takes a while that the answer need not wait for). Gives the
// file-system error text.
Result<std::optional<std::filesystem::path>> copy_into_place(const std::string& source,
                                                             const std::filesystem::path& target,
                                                             const CheckCopy& check) {
  // Opened without blocking and copied only when it is a regular file: a pipe would hold the
  // program until a writer came, and a device such as /dev/zero would never end.
  const files::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return std::unexpected(base::os_error_text(errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return std::unexpected(base::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(base::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(base::os_error_text(EINVAL));
  // Read straight through: the kernel may read further ahead (a hint; its failure is harmless).
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  remove_stale_temporaries(target.parent_path());
  drop_cached_pages(target);
  Result<StagedCopy, int> staged = stage_copy(in.get(), target);
  if (!staged) return std::unexpected(base::os_error_text(staged.error()));
  if (auto checked = check(staged->file.path); !checked) {
    discard(*staged);
    return std::unexpected(checked.error());
  }
  const std::filesystem::path beside = files::temporary_path(target);
  if (::rename(staged->file.path.c_str(), beside.c_str()) != 0) {
    const int error = errno;
    discard(*staged);
    return std::unexpected(base::os_error_text(error));
  }
  ::rmdir(staged->folder.c_str());
  staged->file.path = beside;
  auto placed = files::put_in_place(std::move(staged->file), target, /*keep_previous=*/true);
  if (!placed) return std::unexpected(write_error_text(target, placed.error()));
  // Nothing given back is built in place (see files::replaceable_mode on g++ 12's false warning).
  if (!*placed) return Result<std::optional<std::filesystem::path>>(std::in_place);
  return std::move(*placed);
}

bool same_file(const std::string& a, const std::filesystem::path& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

Result<void> write_transcript(const config::ConfigState& state, std::string_view student_id,
                              std::string_view session_id, std::string_view text,
                              std::string_view model_used, double duration_seconds) {
  const std::optional<std::filesystem::path> folder = find_session_dir(state, student_id, session_id);
  if (!folder) return std::unexpected(std::string(session_not_found));
  const TranscriptRecord record{std::string(session_id), std::string(model_used), stamps_now().record,
                                duration_seconds};
  if (auto written = write_markdown(*folder / "transcript.md", record, text); !written)
    return std::unexpected(written.error());
  auto session = rewrite_session(*folder, [](SessionRecord& s) { s.status = "transcribed"; });
  if (!session) return std::unexpected(session.error());
  return {};
}

std::string analysis_markdown(std::string_view recap, const std::vector<std::string>& problems,
                              const std::vector<std::string>& exercises) {
  std::string body = "## Recap\n\n";
  body += recap;
  body += "\n\n## Problems\n\n";
  for (const std::string& p : problems) body += "- " + p + "\n";
  body += "\n## Suggested Exercises\n\n";
  for (const std::string& e : exercises) body += "- " + e + "\n";
  return body;
}

Result<void> write_analysis(const config::ConfigState& state, std::string_view student_id,
                            std::string_view session_id, std::string_view recap,
                            const std::vector<std::string>& problems,
                            const std::vector<std::string>& exercises, std::string_view deepseek_model) {
  const std::optional<std::filesystem::path> folder = find_session_dir(state, student_id, session_id);
  if (!folder) return std::unexpected(std::string(session_not_found));
  const AnalysisRecord record{std::string(session_id),
                              stamps_now().record,
                              std::string(deepseek_model),
                              std::string(recap),
                              problems,
                              exercises};
  const std::string body = analysis_markdown(recap, problems, exercises);
  if (auto written = write_markdown(*folder / "analysis.md", record, body); !written)
    return std::unexpected(written.error());
  auto session = rewrite_session(*folder, [](SessionRecord& s) { s.status = "analyzed"; });
  if (!session) return std::unexpected(session.error());
  return {};
}

Result<std::optional<TranscriptView>> read_transcript(const config::ConfigState& state,
                                                      std::string_view student_id,
                                                      std::string_view session_id) {
  const std::optional<std::filesystem::path> folder = find_session_dir(state, student_id, session_id);
  if (!folder) return std::unexpected(std::string(session_not_found));
  std::optional<RecordFile<TranscriptRecord>> file =
      parse_front_matter<TranscriptRecord>(*folder / "transcript.md");
  if (!file) return std::optional<TranscriptView>();
  return TranscriptView{std::string(text::trim_white_space(file->body)), file->record.model_used,
                        file->record.generated_at, file->record.duration_seconds};
}

std::string recap_from_body(std::string_view body) {
  constexpr std::string_view recap_heading = "## Recap";
  const std::size_t start = body.find(recap_heading);
  if (start == std::string_view::npos) return "";
  std::string_view section = body.substr(start + recap_heading.size());
  const std::size_t end = section.find("## Problems");
  if (end != std::string_view::npos) section = section.substr(0, end);
  return std::string(text::trim_white_space(section));
}

Result<std::optional<AnalysisView>> read_analysis(const config::ConfigState& state,
                                                  std::string_view student_id,
                                                  std::string_view session_id) {
  const std::optional<std::filesystem::path> folder = find_session_dir(state, student_id, session_id);
  if (!folder) return std::unexpected(std::string(session_not_found));
  std::optional<RecordFile<AnalysisRecord>> file =
      parse_front_matter<AnalysisRecord>(*folder / "analysis.md");
  if (!file) return std::optional<AnalysisView>();
  AnalysisRecord& record = file->record;
  std::string recap = text::trim_white_space(record.recap).empty() ? recap_from_body(file->body)
                                                                   : std::move(record.recap);
  return AnalysisView{std::move(recap), std::move(record.problems), std::move(record.exercises),
                      std::move(record.deepseek_model), std::move(record.generated_at)};
}

std::string recording_extension(std::string_view source_path) {
  // The last component: trailing separators and "." components do not count; ".." or a root
  // leaves no name.
  std::string_view rest = source_path;
  std::string_view name;
  while (!rest.empty()) {
    const std::size_t slash = rest.find_last_of('/');
    const std::string_view component = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    if (component.empty() || component == ".") continue;
    if (component != "..") name = component;
    break;
  }
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  const std::string_view extension = name.substr(dot + 1);
  if (!text::is_valid_utf8(extension)) return "";
  return unicode_lower(extension);
}

void remove_in_background(SetAside files) {
  if (files.empty()) return;
  try {
    // Holds nothing of the program's but its own list, so the program may end while it runs:
    // what is not removed by then stays as a temporary file that a later write clears.
    std::thread([files = std::move(files)] {
      for (const std::filesystem::path& file : files) ::unlink(file.c_str());
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the files stay as temporaries, for a write after this process.
  }
}

Result<SessionRecord> import_recording(const config::ConfigState& state, std::string_view student_id,
                                       std::string_view session_id, std::string_view source_path,
                                       const CheckCopy& check, SetAside* set_aside) {
  const std::optional<std::filesystem::path> folder = find_session_dir(state, student_id, session_id);
  if (!folder) return std::unexpected(std::string(session_not_found));
  const std::string extension = recording_extension(source_path);
  const std::string name = "recording." + extension;
  if (!is_recording_name(name))
    return std::unexpected("Unsupported file type \"." + extension +
                           "\" \xE2\x80\x94 please choose a .webm, .wav, or .mp3 file");
  std::optional<RecordFile<SessionRecord>> file =
      parse_front_matter<SessionRecord>(*folder / "session.md");
  if (!file) return std::unexpected(std::string(failed_to_read_session));

  // The system reads a path only up to a NUL: such a text would name another file.
  if (source_path.find('\0') != std::string_view::npos)
    return std::unexpected(base::os_error_text(EINVAL));
  // A record that cannot be rewritten refuses the import before any recording is touched.
  if (auto writable = check_replaceable(*folder / "session.md"); !writable)
    return std::unexpected(writable.error());
  const std::string source(source_path);
  const std::filesystem::path target = *folder / name;
  bool copied = false;
  std::optional<std::filesystem::path> replaced;
  if (!same_file(source, target)) {
    auto done = copy_into_place(source, target, check);
    if (!done) return std::unexpected(done.error());
    copied = true;
    replaced = std::move(*done);
  }

  SessionRecord record = file->record;
  const std::optional<std::string> old_recording = record.recording_file;
  record.status = "recorded";
  record.recording_file = name;
  record.duration_seconds.reset();
  if (auto written = write_markdown(*folder / "session.md", record, file->body); !written) {
    // The record still names what was there: put the previous recording back, or take away the
    // copy where there was none.
    if (replaced) {
      if (::renameat2(AT_FDCWD, replaced->c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        ::unlink(replaced->c_str());
    } else if (copied) {
      ::unlink(target.c_str());
    }
    return std::unexpected(written.error());
  }
  // A recording of another name that the record named before goes too: with a caller to
  // remove it later it is only renamed aside now, like a replaced file of the same name.
  if (set_aside && old_recording && *old_recording != name && is_plain_recording_name(*old_recording)) {
    const std::filesystem::path old_path = *folder / *old_recording;
    const std::filesystem::path aside = files::temporary_path(old_path);
    if (::rename(old_path.c_str(), aside.c_str()) == 0) set_aside->push_back(aside);
  } else {
    remove_replaced_recording(*folder, old_recording, name);
  }
  if (replaced) {
    if (set_aside)
      set_aside->push_back(std::move(*replaced));
    else
      ::unlink(replaced->c_str());
  }
  return record;
}

}  // namespace quillbay::markdown_store
