// Store benchmarks: the list commands beside reading the same record files raw, and a large
// import beside cp. Prints medians and ratios; judges nothing.
//
//   store_bench [--quick] [--lists] [--work DIR]   the suite (quick: tiny sizes, for a smoke
//                                                 run; lists: without the 1 GiB import)
//   store_bench list-sessions DATA REPS   one timed command, for timing whole processes
//   store_bench import DATA SOURCE        one import into the first session of DATA
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "config/app_config.hpp"
#include "files/files.hpp"
#include "markdown_store/layout.hpp"
#include "markdown_store/record_file.hpp"
#include "markdown_store/store.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ms = quillbay::markdown_store;
using Clock = std::chrono::steady_clock;

std::shared_ptr<quillbay::shell::ManagedState> state_for(const fs::path& data) {
  auto state = std::make_shared<quillbay::shell::ManagedState>();
  state->manage(std::make_shared<quillbay::config::ConfigState>(
      quillbay::config::AppConfig{data.string(), std::nullopt, std::nullopt}));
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

// Reads "<entry>/<file>" of every entry of `folder` whole into one reused buffer, as the list
// does, without parsing.
std::size_t read_raw(const fs::path& folder, const char* file) {
  std::size_t total = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::string relative, bytes;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    relative.assign(entry->d_name);
    relative.push_back('/');
    relative += file;
    if (quillbay::files::read_whole_file_into(::dirfd(dir), relative.c_str(), bytes))
      total += bytes.size();
  }
  ::closedir(dir);
  return total;
}

// The median time of each of `runs`, timed in turn within each repetition, so that a change in
// the machine's load during the run weighs on all of them alike. `before`, when given, runs
// untimed ahead of each timed run.
std::vector<double> median_seconds(int reps, const std::vector<std::function<void()>>& runs,
                                   const std::function<void()>& before = {}) {
  std::vector<std::vector<double>> times(runs.size());
  for (const auto& run : runs) run();  // warm-up
  for (int i = 0; i < reps; ++i) {
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (before) before();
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

void print_row(const std::string& what, double store, double raw) {
  std::printf("%-48s %12.3f ms %12.3f ms %8.2fx\n", what.c_str(), store * 1e3, raw * 1e3, store / raw);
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
  const double store = t[0], body = t[1], raw = t[2];
  const std::size_t listed = nlohmann::json::parse(answer).size();
  if (listed != static_cast<std::size_t>(sessions)) {
    std::fprintf(stderr, "list_sessions gave %zu of %d sessions\n", listed, sessions);
    std::exit(1);
  }
  print_row("list_sessions, " + std::to_string(sessions) + " sessions", store, raw);
  print_row("  store operation alone (no JSON)", body, raw);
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
  const double store = t[0], body = t[1], raw = t[2];
  const std::size_t listed = nlohmann::json::parse(answer).size();
  if (listed != static_cast<std::size_t>(students)) {
    std::fprintf(stderr, "list_students gave %zu of %d students\n", listed, students);
    std::exit(1);
  }
  print_row("list_students, " + std::to_string(students) + " students", store, raw);
  print_row("  store operation alone (no JSON)", body, raw);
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

// Waits until `folder` holds no hidden temporary file: the recording an import replaced is
// removed in the background after the answer, and must not weigh on the next timed run.
void wait_for_no_temporaries(const fs::path& folder) {
  for (;;) {
    bool found = false;
    for (const auto& entry : fs::directory_iterator(folder))
      found = found || entry.path().filename().string().find(".tmp-") != std::string::npos;
    if (!found) return;
    ::usleep(1000);
  }
}

// A large import beside cp, in two cases: into an empty session, and replacing the session's
// recording (the previous copy still on disk and in the page cache). cp writes a new file in
// both, beside the previous copy in the second: like the import, whose replaced recording is
// removed after its answer, the timed part holds no removal of the old file.
void bench_import(const fs::path& work, std::size_t bytes, int reps) {
  const fs::path data = work / "import";
  fs::remove_all(data);
  const std::string sid = make_sessions(data, 1);
  const auto state = state_for(data);
  const fs::path session = data / "students" / ("ana-l-pez__" + sid) / "sessions" /
                           "2025-03-04T15-09__quadratic-equations__000000";
  const fs::path source = work / "source.wav";
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::size_t done = 0; done < bytes; done += block.size())
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
  }
  const fs::path cp_new = work / "cp-new.wav", cp_old = work / "cp-old.wav";
  for (const bool replacing : {false, true}) {
    const std::vector<double> t = median_seconds(
        reps,
        {[&] {
           run_command(state, "import_recording",
                       {{"studentId", sid}, {"sessionId", "000000"}, {"sourcePath", source.string()}});
         },
         [&] {
           if (spawn_and_wait({"cp", source.string(), cp_new.string()}) != 0) {
             std::fprintf(stderr, "cp failed\n");
             std::exit(1);
           }
         }},
        [&] {
          wait_for_no_temporaries(session);
          if (replacing) {
            // The previous run's files stay (the import's recording, cp's copy as the old one).
            if (fs::exists(cp_new)) fs::rename(cp_new, cp_old);
          } else {
            fs::remove(session / "recording.wav");
            fs::remove(cp_new);
            fs::remove(cp_old);
          }
          // Each copy starts with the previous one's data on disk, as a tutor's import starts on
          // a quiet disk; otherwise whichever runs second waits for the other's write-back.
          ::sync();
        });
    const double store = t[0], cp = t[1];
    print_row("import_recording, " + std::to_string(bytes >> 20) + " MiB, " +
                  (replacing ? "replacing (vs cp)" : "empty session (vs cp)"),
              store, cp);
  }
  wait_for_no_temporaries(session);
  fs::remove(source);
  fs::remove(cp_new);
  fs::remove(cp_old);
}

int suite(bool quick, bool lists_only, fs::path work) {
  if (work.empty())
    work = fs::temp_directory_path() / ("quillbay-store-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  std::printf("%-48s %15s %15s %9s\n", "", "store", "raw", "ratio");
  if (quick) {
    bench_sessions(work, 10, 3);
    bench_students(work, 10, 3);
    bench_import(work, std::size_t{1} << 20, 3);
  } else {
    bench_sessions(work, 10, 201);
    bench_sessions(work, 1000, 41);
    bench_sessions(work, 10000, 11);
    bench_students(work, 1000, 41);
    if (!lists_only) bench_import(work, std::size_t{1} << 30, 5);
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
  bool quick = false, lists_only = false;
  fs::path work;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--quick")
      quick = true;
    else if (args[i] == "--lists")
      lists_only = true;
    else if (args[i] == "--work" && i + 1 < args.size())
      work = args[++i];
    else {
      std::fprintf(stderr,
                   "usage: store_bench [--quick] [--lists] [--work DIR] | list-sessions DATA REPS | "
                   "import DATA SOURCE | make-sessions DATA COUNT\n");
      return 2;
    }
  }
  return suite(quick, lists_only, work);
}
