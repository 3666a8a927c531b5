// Store benchmarks, each beside a floor timed in the same run, the two taking turns:
//   - list_students and list_sessions at 10, 1,000, 10,000 and 100,000 records, beside a plain
//     loop that opens and reads the same record files;
//   - import_recording of a 1 GiB file into an empty session beside cp to a new name, and over
//     the session's recording beside cp to a new name next to the old copy and cp over the old
//     copy.
// Each row gives the medians, their ratio and the load average (1 minute) when the row was done.
// It judges nothing.
//
//   store_bench [--quick] [--lists | --import] [--work DIR]   the suite (quick: tiny sizes, for
//                                      a smoke run; lists: without the 1 GiB import; import: it alone)
//   store_bench list-sessions DATA REPS   one timed command, for timing whole processes
//   store_bench import DATA SOURCE        one import into the first session of DATA
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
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

// A data folder with one student holding `sessions` sessions, written directly (no fsync).
std::string make_sessions(const fs::path& data, int sessions) {
  const std::string sid = "4c0a9e";
  const fs::path root = data / "students" / ("ana-l-pez__" + sid);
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
  std::printf("%-66s %14s %14s %8s %6s\n", "", "program", "floor", "ratio", "load");
}

void print_row(const std::string& what, double program, double floor) {
  std::printf("%-66s %11.3f ms %11.3f ms %7.2fx %6.2f\n", what.c_str(), program * 1e3, floor * 1e3,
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

void bench_sessions(const fs::path& work, int sessions, int reps) {
  const fs::path data = work / ("sessions-" + std::to_string(sessions));
  fs::remove_all(data);
  const std::string sid = make_sessions(data, sessions);
  const auto state = state_for(data);
  const fs::path folder = data / "students" / ("ana-l-pez__" + sid) / "sessions";
  std::string answer;
  const quillbay::config::ConfigState config(quillbay::config::AppConfig{data.string(), {}, {}});
  const std::vector<double> t =
      median_seconds(reps, {[&] {
                              answer = run_command(state, "list_sessions", {{"studentId", sid}});
                            },
                            [&] {
                              if (!ms::list_sessions(config, sid)) std::exit(1);
                            },
                            [&] { read_raw(folder, "session.md"); }});
  check_listed(answer, "list_sessions", sessions);
  print_row("list_sessions, " + std::to_string(sessions) + " sessions (vs read loop)", t[0], t[2]);
  print_row("  the store operation alone, no JSON (vs read loop)", t[1], t[2]);
  fs::remove_all(data);
}

void bench_students(const fs::path& work, int students, int reps) {
  const fs::path data = work / ("students-" + std::to_string(students));
  fs::remove_all(data);
  make_students(data, students);
  const auto state = state_for(data);
  std::string answer;
  const quillbay::config::ConfigState config(quillbay::config::AppConfig{data.string(), {}, {}});
  const std::vector<double> t = median_seconds(
      reps, {[&] { answer = run_command(state, "list_students", nlohmann::json::object()); },
             [&] {
               if (!ms::list_students(config)) std::exit(1);
             },
             [&] { read_raw(data / "students", "profile.md"); }});
  check_listed(answer, "list_students", students);
  print_row("list_students, " + std::to_string(students) + " students (vs read loop)", t[0], t[2]);
  print_row("  the store operation alone, no JSON (vs read loop)", t[1], t[2]);
  fs::remove_all(data);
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

// A large import beside cp, in two cases, each timed run starting from the same state: the
// source in the page cache, the previous copy (if any) on disk and cached, nothing waiting to
// be written (sync), and free memory as fresh for each (see refresh_free_memory).
//   - into an empty session: the import beside cp to a new name;
//   - replacing the session's recording: the import beside cp to a new name next to the old
//     copy (which stays until the next run, as the import's replaced recording goes after its
//     answer) and cp over the old copy (which truncates it and writes it anew).
void bench_import(const fs::path& work, std::size_t bytes, int reps) {
  const fs::path data = work / "import";
  fs::remove_all(data);
  const std::string sid = make_sessions(data, 1);
  const auto state = state_for(data);
  const fs::path session = data / "students" / ("ana-l-pez__" + sid) / "sessions" /
                           "2025-03-04T15-09__quadratic-equations__000000";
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
  const fs::path cp_new = work / "cp-new.wav", cp_old = work / "cp-old.wav",
                 cp_over = work / "cp-over.wav";
  const auto import = [&] {
    run_command(state, "import_recording",
                {{"studentId", sid}, {"sessionId", "000000"}, {"sourcePath", source.string()}});
  };
  const auto settle = [&] {
    wait_for_only(session, {"session.md", "recording.wav"});
    ::sync();
    refresh_free_memory(bytes + (bytes >> 3));
  };

  // Into an empty session: nothing of the previous run stays.
  {
    const std::vector<double> t =
        median_seconds(reps, {import, [&] { copy_with_cp(source, cp_new); }}, [&](std::size_t) {
          wait_for_only(session, {"session.md", "recording.wav"});
          fs::remove(session / "recording.wav");
          fs::remove(cp_new);
          settle();
        });
    print_row(
        "import_recording, " + std::to_string(bytes >> 20) + " MiB, empty session (vs cp to a new name)",
        t[0], t[1]);
  }
  // Replacing: each run finds the previous run's copy in place.
  {
    const std::vector<double> t = median_seconds(
        reps, {import, [&] { copy_with_cp(source, cp_new); }, [&] { copy_with_cp(source, cp_over); }},
        [&](std::size_t run) {
          if (run == 1) {
            // The previous new copy becomes the old one.
            if (!fs::exists(cp_new)) copy_with_cp(source, cp_new);
            fs::rename(cp_new, cp_old);
          } else if (run == 2 && !fs::exists(cp_over)) {
            copy_with_cp(source, cp_over);
          } else if (run == 0 && !fs::exists(session / "recording.wav")) {
            import();
          }
          settle();
        });
    const std::string what = "import_recording, " + std::to_string(bytes >> 20) + " MiB, replacing";
    print_row(what + " (vs cp to a new name beside)", t[0], t[1]);
    print_row(what + " (vs cp over the old copy)", t[0], t[2]);
  }
  wait_for_only(session, {"session.md", "recording.wav"});
  fs::remove(source);
  for (const fs::path& p : {cp_new, cp_old, cp_over}) fs::remove(p);
  fs::remove_all(data);
}

int suite(bool quick, bool lists, bool import, fs::path work) {
  if (work.empty())
    work = fs::temp_directory_path() / ("quillbay-store-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  print_header();
  if (quick) {
    bench_sessions(work, 10, 3);
    bench_students(work, 10, 3);
    bench_import(work, std::size_t{1} << 20, 3);
  } else {
    // Fewer repetitions as the lists grow, so that each size takes a similar time.
    const std::pair<int, int> sizes[] = {{10, 201}, {1000, 41}, {10000, 11}, {100000, 5}};
    if (lists) {
      for (const auto& [records, reps] : sizes) bench_sessions(work, records, reps);
      for (const auto& [records, reps] : sizes) bench_students(work, records, reps);
    }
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
    run_command(state_for(args[1]), "import_recording",
                {{"studentId", "4c0a9e"}, {"sessionId", "000000"}, {"sourcePath", args[2]}});
    return 0;
  }
  if (args.size() == 3 && args[0] == "make-sessions") {
    make_sessions(args[1], std::atoi(args[2].c_str()));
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
          "import DATA SOURCE | make-sessions DATA COUNT\n");
      return 2;
    }
  }
  return suite(quick, lists, import, work);
}
