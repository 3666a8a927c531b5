// Store benchmarks, each beside a floor timed in the same run, the two taking turns:
//   - list_students and list_sessions at 10, 1,000, 10,000 and 100,000 records (the command as
//     the page calls it, and the store operation alone), beside a plain loop that opens and reads
//     the same record files; all sizes in interleaved rounds (each round times every size, kind
//     after kind), so that the rows show how the cost grows under the same load;
//   - the store's import_recording of a 1 GiB file, which flushes the copy and its folder to
//     disk, into an empty session and over the session's recording, beside copies with the same
//     durability (cp then fsync of the file and the folder; dd conv=fsync then fsync of the
//     folder) and beside plain cp (to a new name; and cp over the old copy), which leaves the
//     copy in the page cache unwritten.
// Each row gives the medians, their ratio and the load average (1 minute) when the row was done.
// It judges nothing.
//
//   store_bench [--quick] [--lists | --import] [--work DIR]   the suite (quick: tiny sizes, for
//                                      a smoke run; lists: without the 1 GiB import; import: it alone)
//   store_bench list-sessions DATA REPS   one timed command, for timing whole processes
//   store_bench import DATA SOURCE        one import into the first session of DATA
//   store_bench make-sessions DATA COUNT  a data folder with one student of COUNT sessions
//   store_bench make-students DATA COUNT  a data folder with COUNT students
//   store_bench list-students DATA        prints list_students' answer, as the page gets it
//   store_bench make-lists DATA           one student per list size (kListSizes), each with that
//                                         many sessions; prints {"<size>": {"student": id,
//                                         "calls": calls timed in a row per round}}
//   store_bench time-lists DATA           one round over the students of make-lists: prints
//                                         {"<size>": {"command": s, "store": s, "loop": s}}, the
//                                         seconds per call of list_sessions, of the store's
//                                         operation and of the read loop
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "config/app_config.hpp"
#include "files/files.hpp"
#include "markdown_store/layout.hpp"
#include "markdown_store/record_file.hpp"
#include "markdown_store/store.hpp"
#include "sidecar_supervisor/sidecar_state.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ms = quillbay::markdown_store;
using Clock = std::chrono::steady_clock;

// The port of the sidecar that measures what imports copy, as the program's own does: the built
// sidecar, started once for this process (and ending with it).
std::uint16_t sidecar_port() {
  static const std::uint16_t port = [] {
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string host = std::to_string(::getpid());
    char* args[] = {const_cast<char*>(QUILLBAY_SIDECAR_PROGRAM), const_cast<char*>(host.c_str()),
                    nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args, environ) != 0) std::exit(1);
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    const auto announced = nlohmann::json::parse(line, nullptr, false);
    if (!announced.is_object() || !announced.contains("port")) std::exit(1);
    return announced["port"].get<std::uint16_t>();
  }();
  return port;
}

std::shared_ptr<quillbay::shell::ManagedState> state_for(const fs::path& data) {
  auto state = std::make_shared<quillbay::shell::ManagedState>();
  state->manage(std::make_shared<quillbay::config::ConfigState>(
      quillbay::config::AppConfig{data.string(), std::nullopt, std::nullopt}));
  auto sidecar = std::make_shared<quillbay::sidecar_supervisor::SidecarState>();
  sidecar->set_port(sidecar_port());
  state->manage(sidecar);
  return state;
}

// Runs one command through the dispatcher and gives its answer text (exits on failure).
std::string run_command(const std::shared_ptr<quillbay::shell::ManagedState>& state,
                        const std::string& name, nlohmann::json args) {
  quillbay::shell::CommandRequest request;
  request.name = name;
  request.payload = std::move(args);
  request.state = state;
  request.app = quillbay::shell::AppHandle("com.quillbay.app", state);
  std::string answer;
  bool ok = false;
  request.responder = quillbay::shell::Responder([&](bool good, std::string text) {
    ok = good;
    answer = std::move(text);
  });
  quillbay::commands::invoke_handler(request);
  if (!ok) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), answer.c_str());
    std::exit(1);
  }
  return answer;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The student of make_sessions when none is named, and its folder's name.
constexpr const char* kStudent = "4c0a9e";
fs::path student_folder(const fs::path& data, const std::string& sid) {
  return data / "students" / ("ana-l-pez__" + sid);
}

// A data folder with one student holding `sessions` sessions, written directly (no fsync).
std::string make_sessions(const fs::path& data, int sessions, const std::string& sid = kStudent) {
  const fs::path root = student_folder(data, sid);
  fs::create_directories(root / "sessions");
  write_file(root / "profile.md",
             *ms::record_file_content(
                 ms::StudentRecord{sid, "Ana López", "2025-03-04T15:07:42.123456700+00:00"}, ""));
  for (int i = 0; i < sessions; ++i) {
    char id[16], stamp[64];
    std::snprintf(id, sizeof id, "%06x", i);
    std::snprintf(stamp, sizeof stamp, "2025-03-%02dT%02d:%02d:%02d.%09d+00:00", 1 + i % 28, i % 24,
                  i % 60, (i / 60) % 60, (i * 7919) % 1000000000);
    const ms::SessionRecord record{id,
                                   sid,
                                   "Quadratic equations, part " + std::to_string(i),
                                   stamp,
                                   "recording.wav",
                                   i % 2 ? "analyzed" : "recorded",
                                   1834.52 + i};
    const fs::path folder =
        root / "sessions" / (std::string("2025-03-04T15-09__quadratic-equations__") + id);
    fs::create_directory(folder);
    write_file(folder / "session.md", *ms::record_file_content(record, ""));
  }
  return sid;
}

void make_students(const fs::path& data, int students) {
  fs::create_directories(data / "students");
  for (int i = 0; i < students; ++i) {
    char id[16], stamp[64];
    std::snprintf(id, sizeof id, "%06x", i);
    std::snprintf(stamp, sizeof stamp, "2025-03-04T15:%02d:%02d.%09d+00:00", i % 60, (i / 60) % 60,
                  (i * 7919) % 1000000000);
    const fs::path folder = data / "students" / (std::string("student-") + id + "__" + id);
    fs::create_directories(folder / "sessions");
    write_file(
        folder / "profile.md",
        *ms::record_file_content(ms::StudentRecord{id, "Student " + std::to_string(i), stamp}, ""));
  }
}

// The floor of a list: a plain loop over the entries of `folder` that opens "<entry>/<file>"
// and reads it whole into one reused buffer, parsing nothing. Gives the bytes read.
std::size_t read_raw(const fs::path& folder, const char* file) {
  std::size_t total = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::string relative;
  std::vector<char> buffer(1 << 16);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    relative.assign(entry->d_name);
    relative.push_back('/');
    relative += file;
    const int fd = ::openat(::dirfd(dir), relative.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  ::closedir(dir);
  return total;
}

// The load average over the last minute, as the system gives it.
double load_average() {
  double one = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = -1;
    std::fclose(f);
  }
  return one;
}

// The median time of each of `runs`, timed in turn within each repetition (A B C A B C ...), so
// that a change in the machine's load during the run weighs on all of them alike. `before`,
// when given, runs untimed ahead of each timed run, with that run's index.
std::vector<double> median_seconds(int reps, const std::vector<std::function<void()>>& runs,
                                   const std::function<void(std::size_t)>& before = {}) {
  std::vector<std::vector<double>> times(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {  // warm-up
    if (before) before(r);
    runs[r]();
  }
  for (int i = 0; i < reps; ++i) {
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (before) before(r);
      const auto start = Clock::now();
      runs[r]();
      times[r].push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& t : times) {
    std::sort(t.begin(), t.end());
    medians.push_back(t[t.size() / 2]);
  }
  return medians;
}

void print_header() {
  std::printf("%-88s %14s %14s %8s %6s\n", "", "program", "floor", "ratio", "load");
}

void print_row(const std::string& what, double program, double floor) {
  std::printf("%-88s %11.3f ms %11.3f ms %7.2fx %6.2f\n", what.c_str(), program * 1e3, floor * 1e3,
              program / floor, load_average());
  std::fflush(stdout);
}

void check_listed(const std::string& answer, const char* what, int expected) {
  const std::size_t listed = nlohmann::json::parse(answer).size();
  if (listed != static_cast<std::size_t>(expected)) {
    std::fprintf(stderr, "%s gave %zu of %d records\n", what, listed, expected);
    std::exit(1);
  }
}

// The list sizes, each with how many calls of it a round times in a row (the time per call is
// their mean), so that a round spends a similar time on each size.
struct ListSize {
  int records;
  int calls;
};
constexpr ListSize kListSizes[] = {{10, 200}, {1000, 20}, {10000, 2}, {100000, 1}};
constexpr ListSize kQuickSizes[] = {{10, 2}};

// The student of make-lists that holds `records` sessions.
std::string list_student(int records) {
  char id[16];
  std::snprintf(id, sizeof id, "%06x", records);
  return id;
}

// One list to time: its name, its size and its three kinds (the command, the store's operation
// alone, the read loop).
struct ListCase {
  std::string what;
  ListSize size;
  std::function<void()> kinds[3];
  std::function<void()> check;  // untimed: the command lists every record
};

// The time per call of each kind of each case, in rounds: every round times each case, kind
// after kind, `calls` calls in a row. Gives [case][kind] -> one figure per round. One untimed
// round first.
std::vector<std::array<std::vector<double>, 3>> time_rounds(const std::vector<ListCase>& cases,
                                                            int rounds) {
  std::vector<std::array<std::vector<double>, 3>> times(cases.size());
  for (const ListCase& c : cases) c.check();
  for (int round = -1; round < rounds; ++round) {
    for (std::size_t c = 0; c < cases.size(); ++c) {
      for (std::size_t k = 0; k < 3; ++k) {
        const auto start = Clock::now();
        for (int i = 0; i < cases[c].size.calls; ++i) cases[c].kinds[k]();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (round >= 0) times[c][k].push_back(seconds / cases[c].size.calls);
      }
    }
  }
  return times;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// list_sessions of the student of make-lists holding `size.records` sessions in `data`.
ListCase sessions_case(const fs::path& data, const ListSize& size) {
  const std::string sid = list_student(size.records);
  const auto state = state_for(data);
  const auto config = std::make_shared<quillbay::config::ConfigState>(
      quillbay::config::AppConfig{data.string(), {}, {}});
  const fs::path folder = student_folder(data, sid) / "sessions";
  return {"list_sessions, " + std::to_string(size.records) + " sessions",
          size,
          {[state, sid] {
             run_command(state, "list_sessions", {{"studentId", sid}});
           },
           [config, sid] {
             if (!ms::list_sessions(*config, sid)) std::exit(1);
           },
           [folder] { read_raw(folder, "session.md"); }},
          [state, sid, records = size.records] {
            check_listed(run_command(state, "list_sessions", {{"studentId", sid}}), "list_sessions",
                         records);
          }};
}

ListCase students_case(const fs::path& data, const ListSize& size) {
  const auto state = state_for(data);
  const auto config = std::make_shared<quillbay::config::ConfigState>(
      quillbay::config::AppConfig{data.string(), {}, {}});
  return {"list_students, " + std::to_string(size.records) + " students",
          size,
          {[state] { run_command(state, "list_students", nlohmann::json::object()); },
           [config] {
             if (!ms::list_students(*config)) std::exit(1);
           },
           [data] { read_raw(data / "students", "profile.md"); }},
          [state, records = size.records] {
            check_listed(run_command(state, "list_students", nlohmann::json::object()), "list_students",
                         records);
          }};
}

// Makes one student per list size in `data`, each holding that many sessions.
void make_lists(const fs::path& data, std::span<const ListSize> sizes) {
  for (const ListSize& size : sizes) make_sessions(data, size.records, list_student(size.records));
}

void bench_lists(const fs::path& work, std::span<const ListSize> sizes, int rounds) {
  const fs::path sessions_data = work / "sessions";
  fs::remove_all(sessions_data);
  make_lists(sessions_data, sizes);
  std::vector<ListCase> cases;
  for (const ListSize& size : sizes) cases.push_back(sessions_case(sessions_data, size));
  for (const ListSize& size : sizes) {
    const fs::path data = work / ("students-" + std::to_string(size.records));
    fs::remove_all(data);
    make_students(data, size.records);
    cases.push_back(students_case(data, size));
  }
  const auto times = time_rounds(cases, rounds);
  std::printf("(lists: %d interleaved rounds, the time per call)\n", rounds);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    print_row(cases[c].what + " (vs read loop)", median(times[c][0]), median(times[c][2]));
    print_row("  the store operation alone, no JSON (vs read loop)", median(times[c][1]),
              median(times[c][2]));
  }
  fs::remove_all(sessions_data);
  for (const ListSize& size : sizes) fs::remove_all(work / ("students-" + std::to_string(size.records)));
}

// One round over the lists of make-lists in `data`, for a caller that times the same calls
// from the page between rounds: {"<size>": {"command": s, "store": s, "loop": s}}.
void time_lists_once(const fs::path& data) {
  std::vector<ListCase> cases;
  for (const ListSize& size : kListSizes)
    if (fs::exists(student_folder(data, list_student(size.records))))
      cases.push_back(sessions_case(data, size));
  const auto times = time_rounds(cases, 1);
  nlohmann::json out = nlohmann::json::object();
  for (std::size_t c = 0; c < cases.size(); ++c)
    out[std::to_string(cases[c].size.records)] = {
        {"command", times[c][0][0]}, {"store", times[c][1][0]}, {"loop", times[c][2][0]}};
  std::printf("%s\n", out.dump().c_str());
}

int spawn_and_wait(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void copy_with_cp(const fs::path& from, const fs::path& to) {
  if (spawn_and_wait({"cp", from.string(), to.string()}) != 0) {
    std::fprintf(stderr, "cp %s %s failed\n", from.c_str(), to.c_str());
    std::exit(1);
  }
}

// Waits until the session folder holds only its record and its recording: the recording an
// import replaced is removed in the background after the answer, and must not weigh on the
// next timed run.
void wait_for_only(const fs::path& folder, const std::set<std::string>& names) {
  for (;;) {
    bool other = false;
    for (const auto& entry : fs::directory_iterator(folder))
      other = other || !names.contains(entry.path().filename().string());
    if (!other) return;
    ::usleep(1000);
  }
}

// Has the system back `bytes` of memory in large blocks and take it back at once. On a virtual
// machine that hands free memory back to its host (free page reporting), memory that has been
// free for a few seconds costs a fault in the host on its next first touch: a copy into the page
// cache then spends several times the system time of the same copy into memory that was freed
// just before (measured here: cp of 1 GiB, 0.8 to 3.7 s of system time against 0.5, almost all
// of it in the kernel's memcpy into the new file's pages). The page cache takes its pages in
// large blocks, so only memory freed in such blocks serves it warm: a cached file's pages (the
// replaced file's, which cp over it and the import give up before they copy) or huge pages,
// not memory freed a page at a time. cp to a new name gives up nothing, so without this which
// copy is "faster" would be decided by the host. Every timed copy therefore starts right after
// this, with as much memory just freed in huge pages as it writes (where the system has
// transparent huge pages on request, as Debian's kernels do; elsewhere it does no harm).
void refresh_free_memory(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  ::madvise(memory, bytes, MADV_HUGEPAGE);
  auto* bytes_of = static_cast<volatile char*>(memory);
  for (std::size_t at = 0; at < bytes; at += 4096) bytes_of[at] = 1;
  ::munmap(memory, bytes);
}

// Flushes `path` (a file or a folder) to disk, as a floor's copy does after writing.
void flush(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    std::fprintf(stderr, "fsync %s failed\n", path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// The floors of an import: each copies `from` to the new file `to` (in the same folder as the
// import's session folder, on the same file system).
void copy_with_cp_fsync(const fs::path& from, const fs::path& to) {
  copy_with_cp(from, to);
  flush(to);
  flush(to.parent_path());
}

void copy_with_dd_fsync(const fs::path& from, const fs::path& to) {
  if (spawn_and_wait({"dd", "if=" + from.string(), "of=" + to.string(), "bs=1M", "conv=fsync",
                      "status=none"}) != 0) {
    std::fprintf(stderr, "dd to %s failed\n", to.c_str());
    std::exit(1);
  }
  flush(to.parent_path());
}

// The store's import of `source` into the session, as the program runs it: through the command,
// whose copy the sidecar measures before it replaces anything, and which removes the recording it
// replaced in the background afterwards.
void import_into(const std::shared_ptr<quillbay::shell::ManagedState>& state, const std::string& sid,
                 const std::string& session_id, const fs::path& source) {
  run_command(state, "import_recording",
              {{"studentId", sid}, {"sessionId", session_id}, {"sourcePath", source.string()}});
}

// A large import beside its floors, in two cases, each timed run starting from the same state:
// the source in the page cache, the previous copy (if any) on disk and cached, nothing waiting to
// be written (sync), and free memory as fresh for each (see refresh_free_memory).
//   - into an empty session: each floor copies to a new name;
//   - replacing the session's recording: each floor copies to a new name beside its previous
//     copy (which stays until the next run, as the import's replaced recording goes after its
//     answer), and plain cp also over its previous copy (which truncates it and writes it anew).
// The import flushes its copy and the folder: the floors of the same durability are cp then
// fsync of file and folder, and dd conv=fsync then fsync of the folder; plain cp leaves its copy
// in the page cache for the system to write later.
void bench_import(const fs::path& work, std::size_t bytes, int reps) {
  const fs::path data = work / "import";
  fs::remove_all(data);
  const std::string sid = make_sessions(data, 1);
  const auto state = state_for(data);
  const fs::path session =
      student_folder(data, sid) / "sessions" / "2025-03-04T15-09__quadratic-equations__000000";
  const fs::path source = work / "source.wav";
  {
    // A WAV file (the sidecar measures the import's copy): its header, then the bytes.
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    const std::size_t pcm = bytes - 44;
    const auto data_bytes = static_cast<std::uint32_t>(pcm);
    const auto le = [&](std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    out << "RIFF";
    le(36 + data_bytes, 4);
    out << "WAVEfmt ";
    le(16, 4), le(1, 2), le(1, 2), le(16000, 4), le(32000, 4), le(2, 2), le(16, 2);
    out << "data";
    le(data_bytes, 4);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::size_t done = 0; done < pcm; done += block.size())
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), pcm - done)));
  }
  struct Floor {
    const char* what;
    void (*copy)(const fs::path&, const fs::path&);
  };
  const Floor floors[] = {{"cp, fsync of file and folder", copy_with_cp_fsync},
                          {"dd conv=fsync, fsync of folder", copy_with_dd_fsync},
                          {"plain cp, not flushed", copy_with_cp}};
  const auto new_copy = [&](std::size_t floor) {
    return work / ("floor-" + std::to_string(floor) + "-new.wav");
  };
  const auto old_copy = [&](std::size_t floor) {
    return work / ("floor-" + std::to_string(floor) + "-old.wav");
  };
  const fs::path cp_over = work / "cp-over.wav";
  const auto import = [&] { import_into(state, sid, "000000", source); };
  const auto settle = [&] {
    wait_for_only(session, {"session.md", "recording.wav"});
    ::sync();
    refresh_free_memory(bytes + (bytes >> 3));
  };
  const std::string size = std::to_string(bytes >> 20) + " MiB";

  // Into an empty session: nothing of the previous run stays.
  {
    std::vector<std::function<void()>> runs{import};
    for (std::size_t f = 0; f < std::size(floors); ++f)
      runs.push_back([&, f] { floors[f].copy(source, new_copy(f)); });
    const std::vector<double> t = median_seconds(reps, runs, [&](std::size_t) {
      wait_for_only(session, {"session.md", "recording.wav"});
      fs::remove(session / "recording.wav");
      for (std::size_t f = 0; f < std::size(floors); ++f) fs::remove(new_copy(f));
      settle();
    });
    for (std::size_t f = 0; f < std::size(floors); ++f)
      print_row("import_recording, " + size + ", empty session (vs " + floors[f].what + ")", t[0],
                t[f + 1]);
  }
  // Replacing: each run finds the previous run's copy in place.
  {
    std::vector<std::function<void()>> runs{import};
    for (std::size_t f = 0; f < std::size(floors); ++f)
      runs.push_back([&, f] { floors[f].copy(source, new_copy(f)); });
    runs.push_back([&] { copy_with_cp(source, cp_over); });
    const std::vector<double> t = median_seconds(reps, runs, [&](std::size_t run) {
      if (run == 0) {
        if (!fs::exists(session / "recording.wav")) import();
      } else if (run <= std::size(floors)) {
        // The previous new copy becomes the old one, beside which this run copies.
        const std::size_t f = run - 1;
        if (!fs::exists(new_copy(f))) copy_with_cp(source, new_copy(f));
        fs::rename(new_copy(f), old_copy(f));
      } else if (!fs::exists(cp_over)) {
        copy_with_cp(source, cp_over);
      }
      settle();
    });
    const std::string what = "import_recording, " + size + ", replacing";
    for (std::size_t f = 0; f < std::size(floors); ++f)
      print_row(what + " (vs " + floors[f].what + ", beside)", t[0], t[f + 1]);
    print_row(what + " (vs plain cp over the old copy)", t[0], t.back());
  }
  wait_for_only(session, {"session.md", "recording.wav"});
  fs::remove(source);
  for (std::size_t f = 0; f < std::size(floors); ++f) {
    fs::remove(new_copy(f));
    fs::remove(old_copy(f));
  }
  fs::remove(cp_over);
  fs::remove_all(data);
}

int suite(bool quick, bool lists, bool import, fs::path work) {
  if (work.empty())
    work = fs::temp_directory_path() / ("quillbay-store-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  print_header();
  if (quick) {
    bench_lists(work, kQuickSizes, 3);
    bench_import(work, std::size_t{1} << 20, 3);
  } else {
    if (lists) bench_lists(work, kListSizes, 7);
    if (import) bench_import(work, std::size_t{1} << 30, 5);
  }
  fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "list-sessions") {
    const auto state = state_for(args[1]);
    const int reps = std::atoi(args[2].c_str());
    for (int i = 0; i < reps; ++i) run_command(state, "list_sessions", {{"studentId", "4c0a9e"}});
    return 0;
  }
  if (args.size() == 3 && args[0] == "import") {
    import_into(state_for(args[1]), kStudent, "000000", args[2]);
    return 0;
  }
  if (args.size() == 3 && args[0] == "make-sessions") {
    make_sessions(args[1], std::atoi(args[2].c_str()));
    return 0;
  }
  if (args.size() == 3 && args[0] == "make-students") {
    make_students(args[1], std::atoi(args[2].c_str()));
    return 0;
  }
  if (args.size() == 2 && args[0] == "list-students") {
    std::printf("%s\n",
                run_command(state_for(args[1]), "list_students", nlohmann::json::object()).c_str());
    return 0;
  }
  if (args.size() == 2 && args[0] == "make-lists") {
    make_lists(args[1], kListSizes);
    nlohmann::json out = nlohmann::json::object();
    for (const ListSize& size : kListSizes)
      out[std::to_string(size.records)] = {{"student", list_student(size.records)},
                                           {"calls", size.calls}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
  }
  if (args.size() == 2 && args[0] == "time-lists") {
    time_lists_once(args[1]);
    return 0;
  }
  bool quick = false, lists = true, import = true;
  fs::path work;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--quick")
      quick = true;
    else if (args[i] == "--lists")
      import = false;
    else if (args[i] == "--import")
      lists = false;
    else if (args[i] == "--work" && i + 1 < args.size())
      work = args[++i];
    else {
      std::fprintf(
          stderr,
          "usage: store_bench [--quick] [--lists | --import] [--work DIR] | list-sessions DATA REPS | "
          "import DATA SOURCE | make-sessions DATA COUNT | make-students DATA COUNT | "
          "list-students DATA | make-lists DATA | time-lists DATA\n");
      return 2;
    }
  }
  return suite(quick, lists, import, work);
}
