// The sidecar as a process spoken to over HTTP: start-up, cross-origin rules, the Host check,
// request checks, audio files, durations and transcription. Recording itself is in recording_test.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "../support/http_exchange.hpp"
#include "sidecar_process.hpp"
#include "sidecar_service/wav_file.hpp"

namespace {

using namespace quillbay::sidecar_service::testing;
using nlohmann::json;
using quillbay::testing::HttpConnection;
using quillbay::testing::HttpReply;
using quillbay::testing::Overflow;
namespace fs = std::filesystem;

// The sentence spoken into the files; words_heard must find at least six of its words in the
// transcript.
constexpr const char* kSentence = "hello world this is a test of the speech recognition system";

// Parses with exceptions off, so a body that is not JSON becomes a discarded value and the checks
// on it fail rather than throw; the result must be known to hold a reply.
json body_of(const httplib::Result& r) { return json::parse(r->body, nullptr, false); }
// The same for replies read from a raw connection by the test support code.
json body_of(const HttpReply& r) { return json::parse(r.body, nullptr, false); }

// Sends the JSON as text with the content type the page uses.
httplib::Result post_json(httplib::Client& c, const std::string& path, const json& body) {
  return c.Post(path, body.dump(), "application/json");
}

std::string file_url(const fs::path& p) {
  // Encodes the path as one query value, so characters such as spaces or an ampersand in it stay
  // part of the path.
  return "/audio/file?path=" + httplib::detail::encode_query_param(p.string());
}

// A host that exists for the test's purpose only: a child that sleeps until killed.
pid_t start_host() {
  // The child runs sleep, which stays alive until killed; if exec fails the child exits at once
  // with 127, and a failed fork returns -1 to the caller.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

bool exited_with(const std::optional<int>& status, int code) {
  // Only a normal exit with that code counts; a timeout (nullopt) or a death by signal is false.
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// ---------------------------------------------------------------- start-up and exit

TEST(SidecarStartup, AnnouncesItsPortAsOneJsonLineAndListensOnLoopbackOnly) {
  Sidecar sidecar;
  // The announcement is exactly one JSON object with the port and nothing else on the line.
  EXPECT_EQ(sidecar.announcement(), "{\"port\":" + std::to_string(sidecar.port()) + "}");
  EXPECT_GT(sidecar.port(), 0);
  auto client = sidecar.client();
  auto r = client.Get("/recording/level");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);

  // The listening socket is bound to 127.0.0.1 (0100007F in the kernel's table), not to all addresses.
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char port_hex[8];
  // The port as four upper-case hex digits, as /proc/net/tcp writes it: port 8080 becomes "1F90".
  std::snprintf(port_hex, sizeof port_hex, "%04X", sidecar.port());
  bool found = false;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // "0A" is the listen state in the kernel's table; matching the port at the end of the local
    // address finds a listening socket on that port whatever address it is bound to, and the check
    // below then requires loopback.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == port_hex) {
      EXPECT_EQ(local, std::string("0100007F:") + port_hex);
      found = true;
    }
  }
  EXPECT_TRUE(found) << "no listening socket on port " << sidecar.port();
}

TEST(SidecarStartup, RefusesMissingOrMalformedHostProcessIds) {
  // No argument, an empty one, letters, a negative, trailing letters, zero, a number too large,
  // and two arguments.
  const std::vector<std::vector<std::string>> cases = {{},      {""},  {"abc"},         {"-5"},
                                                       {"12x"}, {"0"}, {"99999999999"}, {"1", "2"}};
  for (const auto& args : cases) {
    Process p(sidecar_program(), args);
    // Nothing on stdout within ten seconds means no port was announced.
    EXPECT_FALSE(p.read_line(std::chrono::seconds(10)))
        << "announced a port for " << ::testing::PrintToString(args);
    auto status = p.wait_exit(std::chrono::seconds(10));
    // Exit code 2 marks bad arguments, each time with an explanation on stderr.
    EXPECT_TRUE(exited_with(status, 2)) << ::testing::PrintToString(args);
    EXPECT_FALSE(p.stderr_text().empty());
  }
}

TEST(SidecarStartup, ExitsWhenTheHostProcessEnds) {
  pid_t host = start_host();
  ASSERT_GT(host, 0);
  // The sidecar is started with the host's pid and must keep running while that process lives.
  Sidecar sidecar({}, host);
  EXPECT_FALSE(sidecar.process().wait_exit(std::chrono::milliseconds(500)))
      << "ended while the host runs";
  // A kill with no reaping leaves the host a zombie until waitpid below, which the sidecar must
  // treat as gone.
  ASSERT_EQ(::kill(host, SIGKILL), 0);
  // Left unreaped on purpose: a host that has ended but is still a zombie counts as gone.
  auto status = sidecar.process().wait_exit(std::chrono::seconds(15));
  ::waitpid(host, nullptr, 0);
  ASSERT_TRUE(status) << "the sidecar kept running after its host ended";
  // The end of the host is a normal exit with code 0.
  EXPECT_TRUE(exited_with(status, 0));
}

TEST(SidecarStartup, ExitsAtOnceWhenTheHostIsAlreadyGone) {
  pid_t host = start_host();
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  Process p(sidecar_program(), {std::to_string(host)});
  EXPECT_FALSE(p.read_line(std::chrono::seconds(10)));
  auto status = p.wait_exit(std::chrono::seconds(10));
  // Exit code 1 with "not running" on stderr, unlike the code 2 of malformed arguments.
  EXPECT_TRUE(exited_with(status, 1));
  EXPECT_NE(p.stderr_text().find("not running"), std::string::npos) << p.stderr_text();
}

TEST(SidecarStartup, EndsCleanlyOnSigterm) {
  Sidecar sidecar;
  ::kill(sidecar.process().pid(), SIGTERM);
  auto status = sidecar.process().wait_exit(std::chrono::seconds(15));
  // SIGTERM ends the sidecar with a normal exit, code 0.
  EXPECT_TRUE(exited_with(status, 0));
}

// ---------------------------------------------------------------- cross-origin and Host rules

TEST(SidecarAccess, PreflightIsAnsweredWithTheGrantForThePageOrigin) {
  Sidecar sidecar;
  auto client = sidecar.client();
  // Each endpoint the page posts to must answer its preflight.
  for (const char* path : {"/recording/start", "/recording/stop", "/audio/duration", "/transcribe"}) {
    httplib::Request req;
    req.method = "OPTIONS";
    req.path = path;
    req.headers = {{"Origin", kPageOrigin},
                   {"Access-Control-Request-Method", "POST"},
                   {"Access-Control-Request-Headers", "content-type"}};
    auto r = client.send(req);
    ASSERT_TRUE(r) << path;
    // 204 with no body, granting the page origin, POST and GET, and the Content-Type header.
    EXPECT_EQ(r->status, 204) << path;
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), kPageOrigin) << path;
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"), "POST, GET") << path;
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Content-Type") << path;
  }
}

TEST(SidecarAccess, OtherOriginsAreRefusedAndEveryReplyGrantsThePageOrigin) {
  Sidecar sidecar;
  struct Case {
    std::string method, path;
    // nullopt sends no Origin header at all; such a request is served.
    std::optional<std::string> origin;
    int status;
  };
  // 409 on stop and 404 on an unknown path show that the page origin passes to the handlers;
  // origins that differ in scheme, host or port, "null", and a look-alike host are refused with
  // 403, preflights included.
  const std::vector<Case> cases = {
      {"GET", "/recording/level", kPageOrigin, 200},
      {"GET", "/recording/level", std::nullopt, 200},
      {"POST", "/recording/stop", kPageOrigin, 409},
      {"GET", "/no/such/path", kPageOrigin, 404},
      {"GET", "/recording/level", std::string("http://example.com"), 403},
      {"GET", "/recording/level", std::string("null"), 403},
      {"GET", "/recording/level", std::string("quillbay://localhost.example.com"), 403},
      {"POST", "/recording/start", std::string("http://127.0.0.1:8000"), 403},
      {"OPTIONS", "/recording/start", std::string("https://example.com"), 403},
      {"POST", "/transcribe", std::string("http://localhost"), 403},
  };
  for (const auto& c : cases) {
    // A new client for each case, so no connection is reused after a refusal.
    httplib::Client client("127.0.0.1", sidecar.port());
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    if (c.origin) req.headers.emplace("Origin", *c.origin);
    // Each POST carries an empty JSON object, so the refusal cannot come from a missing body.
    if (c.method == "POST") {
      req.body = "{}";
      req.headers.emplace("Content-Type", "application/json");
    }
    auto r = client.send(req);
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " from "
                                   << c.origin.value_or("(none)");
    // Every reply, refusals and errors included, grants the page origin.
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), kPageOrigin) << c.path;
    if (r->status >= 400) {
      json body = body_of(r);
      // Every error reply has the shape {"detail": text}.
      ASSERT_TRUE(body.is_object() && body.contains("detail") && body["detail"].is_string()) << r->body;
    }
  }
}

TEST(SidecarAccess, OnlyLoopbackHostNamesWithTheOwnPortAreServed) {
  Sidecar sidecar;
  const std::string port = std::to_string(sidecar.port());
  struct Case {
    std::string host_lines;
    int status;
  };
  // Host names are compared without regard to case and must carry the sidecar's own port; a
  // missing port, another port, a longer name that only starts like localhost, no Host line and a
  // second Host line are all refused.
  const std::vector<Case> cases = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: localhost:" + port + "\r\n", 200},
      {"Host: LOCALHOST:" + port + "\r\n", 200},
      {"Host: attacker.example:" + port + "\r\n", 403},
      {"Host: 127.0.0.1\r\n", 403},
      {"Host: 127.0.0.1:1\r\n", 403},
      {"Host: localhost.attacker.example:" + port + "\r\n", 403},
      {"", 403},
      {"Host: 127.0.0.1:" + port + "\r\nHost: attacker.example\r\n", 403},
  };
  for (const auto& c : cases) {
    // Raw bytes let the test send no Host line or two of them.
    std::string reply = raw_request(sidecar.port(), "GET /recording/level HTTP/1.1\r\n" + c.host_lines +
                                                        "Connection: close\r\n\r\n");
    // The first 12 characters of the reply are the protocol and the status code, such as "HTTP/1.1
    // 403".
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.host_lines << reply;
    // Refusals of the Host check grant the page origin as well.
    EXPECT_NE(reply.find("Access-Control-Allow-Origin: quillbay://localhost"), std::string::npos)
        << reply;
  }
}

// Another user of the machine reaches the loopback port as well; only the sidecar's own user is
// served. The other user is played by a child that drops to uid 65534 (this test runs as root in
// CI); every request it sends goes unanswered, while the same requests from this user are served.
TEST(SidecarAccess, ConnectionsOfAnotherUserAreClosedUnanswered) {
  // Only root can switch to uid 65534 here, so other runs skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  std::ofstream(dir / "secret.wav") << "only the tutor may read this";
  ::chmod((dir / "secret.wav").c_str(), 0600);
  fs::create_directory(dir / "session");
  // No sound server at this path, so a start from the sidecar's own user gets as far as 503.
  Sidecar sidecar({{"PULSE_SERVER", "unix:" + (dir / "no-server").string()}});
  // Connection: close ends each reply, so raw_request returns once it has come.
  const std::string host =
      "Host: 127.0.0.1:" + std::to_string(sidecar.port()) + "\r\nConnection: close\r\n";
  const std::string start_body = json({{"sessionDir", (dir / "session").string()}}).dump();
  const std::vector<std::string> requests = {
      "GET /recording/level HTTP/1.1\r\n" + host + "\r\n",
      "GET " + file_url(dir / "secret.wav") + " HTTP/1.1\r\n" + host + "\r\n",
      "POST /recording/start HTTP/1.1\r\n" + host +
          "Content-Type: application/json\r\nContent-Length: " + std::to_string(start_body.size()) +
          "\r\n\r\n" + start_body,
  };

  // The lambda runs as uid 65534 and its result is the test's outcome; any reply at all counts as
  // answered and is printed.
  EXPECT_TRUE(quillbay::testing::run_as_user(65534, [&] {
    int answered = 0;
    for (const auto& request : requests) {
      // An empty reply means the connection was closed without an answer.
      std::string reply = raw_request(sidecar.port(), request);
      if (!reply.empty()) {
        std::fprintf(stderr, "answered to uid 65534: %s\n", reply.c_str());
        ++answered;
      }
    }
    return answered == 0;
  }));

  // The same requests from the sidecar's own user are served.
  std::string level = raw_request(sidecar.port(), requests[0]);
  // Own-user requests pass the same checks: a 200 level, the file's content and a start that fails
  // only for want of a sound server.
  EXPECT_EQ(level.substr(0, 12), "HTTP/1.1 200") << level;
  std::string file = raw_request(sidecar.port(), requests[1]);
  EXPECT_EQ(file.substr(0, 12), "HTTP/1.1 200") << file;
  EXPECT_NE(file.find("only the tutor may read this"), std::string::npos) << file;
  std::string start = raw_request(sidecar.port(), requests[2]);
  EXPECT_EQ(start.substr(0, 12), "HTTP/1.1 503") << start;
}

// ---------------------------------------------------------------- request checks

TEST(SidecarRecordingRequests, AreRefusedWhileNothingIsRecording) {
  Sidecar sidecar;
  auto client = sidecar.client();
  // With nothing recording, pause, resume and stop are each refused with 409 "Not recording".
  for (const char* path : {"/recording/pause", "/recording/resume", "/recording/stop"}) {
    // The page sends its header but no body on these.
    auto r = client.Post(path, "", "application/json");
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 409) << path;
    EXPECT_EQ(body_of(r), json({{"detail", "Not recording"}})) << path;
  }
  // A client may also send such a POST with no length at all: it has no body.
  std::string reply =
      raw_request(sidecar.port(), "POST /recording/stop HTTP/1.1\r\nHost: 127.0.0.1:" +
                                      std::to_string(sidecar.port()) + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 409") << reply;
  auto level = client.Get("/recording/level");
  ASSERT_TRUE(level);
  // An idle sidecar reports a level of zero.
  EXPECT_EQ(body_of(level)["level"], 0.0);
}

TEST(SidecarRecordingRequests, StartChecksItsFolderAndReportsAMissingSoundServer) {
  TempDir dir;
  std::ofstream(dir / "plain.txt") << "x";
  // No sound server can be reached, so a request that passed the checks fails with 503.
  Sidecar sidecar({{"PULSE_SERVER", "unix:" + (dir / "no-server").string()}});
  auto client = sidecar.client();
  struct Case {
    std::string body;
    int status;
    std::string detail_start;
  };
  // An empty body, no field, null and an empty text all count as missing; a number, an array and
  // broken JSON have their own texts; a missing folder is 404, a file is 400, a path with a NUL
  // byte is invalid, and a valid folder reaches the device and gets 503.
  const std::vector<Case> cases = {
      {"", 400, "sessionDir is required"},
      {"{}", 400, "sessionDir is required"},
      {R"({"sessionDir":null})", 400, "sessionDir is required"},
      {R"({"sessionDir":""})", 400, "sessionDir is required"},
      {R"({"sessionDir":42})", 400, "sessionDir must be a text"},
      {"[1,2]", 400, "The request body must be a JSON object"},
      {"{not json", 400, "Invalid JSON body"},
      {json({{"sessionDir", (dir / "missing").string()}}).dump(), 404, "Folder not found: "},
      {json({{"sessionDir", (dir / "plain.txt").string()}}).dump(), 400, "Not a folder: "},
      {json({{"sessionDir", dir.path().string() + std::string("\0x", 2)}}).dump(), 400, "Invalid path"},
      {json({{"sessionDir", dir.path().string()}}).dump(), 503, "No input device available: "},
  };
  for (const auto& c : cases) {
    auto r = client.Post("/recording/start", c.body, "application/json");
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->status, c.status) << c.body << " -> " << r->body;
    std::string detail = body_of(r).value("detail", "");
    // rfind(prefix, 0) == 0 tests that the detail starts with the prefix; the path or reason may
    // follow it.
    EXPECT_EQ(detail.rfind(c.detail_start, 0), 0u) << c.body << " -> " << r->body;
  }
  // None of the failed starts, the 503 included, may leave a recording file behind.
  EXPECT_FALSE(fs::exists(dir / "recording.wav")) << "a failed start must leave no file";
  auto level = client.Get("/recording/level");
  ASSERT_TRUE(level);
  EXPECT_EQ(body_of(level)["level"], 0.0);
}

TEST(SidecarAudioRequests, RefuseWhatIsNotAnExistingAudioFile) {
  TempDir dir;
  std::ofstream(dir / "notes.txt") << "text";
  std::ofstream(dir / "garbage.mp3") << "this is not audio at all, just some text";
  fs::create_directory(dir / "folder.wav");
  Sidecar sidecar;
  auto client = sidecar.client();
  struct Case {
    json body;
    int status;
    std::string detail_start;
  };
  // The extension is checked before the file: "recording" has no extension and is 415 though
  // missing, absent.wav is 404, a folder named .wav is 400, and text with an .mp3 name is 422.
  const std::vector<Case> cases = {
      {json::object(), 400, "wavPath is required"},
      {{{"wavPath", 7}}, 400, "wavPath must be a text"},
      {{{"wavPath", (dir / "notes.txt").string()}}, 415, "Unsupported file type"},
      {{{"wavPath", (dir / "recording").string()}}, 415, "Unsupported file type"},
      {{{"wavPath", (dir / "absent.wav").string()}}, 404, "File not found: "},
      {{{"wavPath", (dir / "folder.wav").string()}}, 400, "Not a regular file: "},
      {{{"wavPath", (dir / "garbage.mp3").string()}}, 422, "Unreadable or unsupported audio file: "},
      {{{"wavPath", (dir / "x").string() + std::string("\0.wav", 5)}}, 400, "Invalid path"},
  };
  // Duration and transcription apply the same checks and texts.
  for (const char* endpoint : {"/audio/duration", "/transcribe"}) {
    for (const auto& c : cases) {
      auto r = post_json(client, endpoint, c.body);
      ASSERT_TRUE(r) << endpoint << c.body.dump();
      EXPECT_EQ(r->status, c.status) << endpoint << " " << c.body.dump() << " -> " << r->body;
      std::string detail = body_of(r).value("detail", "");
      EXPECT_EQ(detail.rfind(c.detail_start, 0), 0u) << endpoint << " -> " << r->body;
    }
  }
  // The same checks hold for the file endpoint, whose path is a query value.
  struct FileCase {
    std::string url;
    int status;
  };
  // No path parameter is 400; "%00" decodes to a NUL byte inside the path, which is 400.
  const std::vector<FileCase> file_cases = {
      {"/audio/file", 400},
      {file_url(dir / "notes.txt"), 415},
      {file_url(dir / "absent.webm"), 404},
      {file_url(dir / "folder.wav"), 400},
      {file_url(dir / "x") + "%00.wav", 400},
  };
  for (const auto& c : file_cases) {
    auto r = client.Get(c.url);
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->status, c.status) << c.url << " -> " << r->body;
    EXPECT_TRUE(body_of(r).contains("detail")) << r->body;
  }
}

// ---------------------------------------------------------------- request bodies

constexpr std::size_t kBodyLimit = std::size_t{1} << 20;

// A body that states a length over the limit is refused before any of it is read; one whose
// length is known only at its end is refused in the same way, and no more of it is read than the
// limit: 400 MB sent chunked once took the memory the whole body takes, and a stated length of
// 10^15 once had the body read and thrown away for as long as it came. The rest of the body is
// left unread, so the connection ends with the reply.
TEST(SidecarRequestBodies, BodiesOverTheLimitAreRefusedUnread) {
  Sidecar sidecar;
  const int port = sidecar.port();
  // A POST whose stated length is just over the 1 MiB limit.
  auto stated = quillbay::testing::post_past_limit_with_length(port, "/transcribe", kBodyLimit);
  ASSERT_TRUE(stated);
  // 413 with the detail text and the page origin grant, sent without reading the body.
  ASSERT_EQ(stated->status, 413);
  EXPECT_EQ(body_of(*stated), json({{"detail", "Request body too large"}})) << stated->body;
  EXPECT_EQ(stated->header("Access-Control-Allow-Origin"), kPageOrigin);
  // Chunked bodies and stated lengths on a known, another and an unknown path must all be refused
  // like the stated one, with an empty text meaning no faults; the unknown path shows that the
  // limit holds before routing.
  EXPECT_EQ(quillbay::testing::overflow_refusal_faults(
                port, {"/transcribe", "/recording/start", "/no/such/path"}, kBodyLimit,
                {Overflow::chunked_body, Overflow::stated_length}, *stated),
            "");
  // The refusals left the sidecar serving.
  auto client = sidecar.client();
  // The sidecar still answers after the refused bodies.
  auto level = client.Get("/recording/level");
  ASSERT_TRUE(level);
  EXPECT_EQ(level->status, 200);
}

// A head with more header lines than a hundred, or more than 64 KiB of them, is refused as soon
// as it passes that, and nothing more of it is read: 256 MiB of header lines once took 396 MiB.
TEST(SidecarRequestHeads, HeadsPastTheirLimitsAreRefusedUnread) {
  Sidecar sidecar;
  const int port = sidecar.port();
  auto many = quillbay::testing::reply_to(
      port,
      quillbay::testing::json_post(port, "/transcribe", "", quillbay::testing::filler_fields(101)));
  ASSERT_TRUE(many);
  // 431 with a detail, the page origin grant, and Connection: close, since the rest of the head is
  // left unread.
  EXPECT_EQ(many->status, 431);
  EXPECT_TRUE(body_of(*many).contains("detail")) << many->body;
  EXPECT_EQ(many->header("Access-Control-Allow-Origin"), kPageOrigin);
  EXPECT_EQ(many->header("Connection"), "close");
  // The same refusal is expected once the header lines pass 64 KiB.
  EXPECT_EQ(quillbay::testing::overflow_refusal_faults(port, {"/transcribe"}, 64 * 1024,
                                                       {Overflow::header_lines}, *many),
            "");
}

// A client may end its sending once its request is out (shutdown(SHUT_WR)) and wait for the
// reply; that is no sign that it has gone.
TEST(SidecarRequests, AClientThatHasEndedItsSendingGetsItsReply) {
  Sidecar sidecar;
  const int port = sidecar.port();
  const std::vector<std::pair<std::string, int>> requests = {
      {"GET /recording/level HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", 200},
      {quillbay::testing::json_post(port, "/audio/duration",
                                    json({{"wavPath", "/no/such/file.wav"}}).dump()),
       404},
  };
  for (const auto& [request, status] : requests) {
    HttpConnection connection(port);
    ASSERT_TRUE(connection.send(request));
    // Ends the client's sending side; the reply must still come, within 60 seconds.
    ASSERT_TRUE(connection.finish_sending());
    auto reply = connection.read_reply(std::chrono::seconds(60));
    ASSERT_TRUE(reply) << request;
    EXPECT_EQ(reply->status, status) << reply->body;
  }
}

TEST(SidecarRequestBodies, ChunkedBodiesUpToTheLimitAreRead) {
  TempDir dir;
  Sidecar sidecar;
  const std::string missing = (dir / "missing").string();
  const std::string start = json({{"sessionDir", missing}}).dump();
  auto uploads = quillbay::testing::upload_chunked_around_limit(sidecar.port(), "/recording/start",
                                                                start, kBodyLimit, 404);
  EXPECT_EQ(uploads.faults, "");
  for (const auto& reply : uploads.accepted)
    EXPECT_EQ(body_of(reply)["detail"], "Folder not found: " + missing);
}

// ---------------------------------------------------------------- durations and files

class SidecarAudioFiles : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture; the folder is allocated here so it lives across the
  // tests and is removed in TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // 3.7 s of a stereo tone at 44.1 kHz: every format must be decoded and mixed down.
    run_tool("sox", "sox",
             "sox -n -r 44100 -c 2 -b 16 " + quote((dir() / "tone.wav").string()) +
                 " synth 3.7 sine 440 sine 660 vol 0.5");
    // MP3 and Opus-in-WebM copies of the same tone.
    ffmpeg_convert(dir() / "tone.wav", "-c:a libmp3lame -b:a 128k", dir() / "tone.mp3");
    ffmpeg_convert(dir() / "tone.wav", "-c:a libopus -b:a 64k", dir() / "tone.webm");
    // A browser's recorder writes WebM as a stream, without a stated length: written to a pipe
    // here, ffmpeg cannot go back to add one either.
    run_tool("ffmpeg", "ffmpeg",
             "ffmpeg -nostdin -loglevel error -y -i " + quote((dir() / "tone.wav").string()) +
                 " -c:a libopus -f webm pipe:1 > " + quote((dir() / "stream.WEBM").string()));
    // An MP3 without a length header: its length would otherwise be guessed from the bit rate.
    ffmpeg_convert(dir() / "tone.wav", "-c:a libmp3lame -b:a 96k -write_xing 0", dir() / "noheader.Mp3");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static const fs::path& dir() { return dir_->path(); }
  static TempDir* dir_;
};
TempDir* SidecarAudioFiles::dir_ = nullptr;

TEST_F(SidecarAudioFiles, DurationsOfEachFormatAreWithinATenthOfASecond) {
  Sidecar sidecar;
  auto client = sidecar.client();
  for (const char* name : {"tone.wav", "tone.mp3", "tone.webm", "stream.WEBM", "noheader.Mp3"}) {
    auto r = post_json(client, "/audio/duration", {{"wavPath", (dir() / name).string()}});
    ASSERT_TRUE(r) << name;
    ASSERT_EQ(r->status, 200) << name << " -> " << r->body;
    json body = body_of(r);
    ASSERT_TRUE(body["durationSeconds"].is_number()) << r->body;
    // Each format, with or without a stated length, must come within 0.1 s of 3.7 s, with a JSON
    // content type.
    EXPECT_NEAR(body["durationSeconds"].get<double>(), 3.7, 0.1) << name;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  }
}

// Lengths go out as the shortest text of the true length, never with a product's rounding noise
// (3.6999999999999997 for 177,600 samples at 48 kHz): what the page stores is that text.
TEST(SidecarAudioLengths, AreTheShortestTextOfTheTrueLength) {
  TempDir dir;
  struct WavCase {
    std::uint32_t samples, rate;
    std::uint16_t channels;
    const char* reply;
  };
  // Samples are per channel, so length = samples / rate: 195200 / 16000 = 12.2, 177600 / 48000 =
  // 3.7, 112560 / 48000 = 2.345, 163170 / 44100 = 3.7.
  const std::vector<WavCase> wavs = {
      {195200, 16000, 1, R"({"durationSeconds":12.2})"},
      {177600, 48000, 1, R"({"durationSeconds":3.7})"},
      {112560, 48000, 2, R"({"durationSeconds":2.345})"},
      {163170, 44100, 2, R"({"durationSeconds":3.7})"},
  };
  Sidecar sidecar;
  auto client = sidecar.client();
  for (const auto& c : wavs) {
    // 16-bit samples take 2 bytes per channel; 112560 stereo samples give 112560 × 2 × 2 = 450240
    // bytes.
    const std::uint32_t bytes = c.samples * c.channels * 2u;
    fs::path file = dir / ("len-" + std::to_string(c.samples) + ".wav");
    std::ofstream(file, std::ios::binary)
        << quillbay::sidecar_service::wav_header(c.rate, c.channels, bytes) << std::string(bytes, '\0');
    auto r = post_json(client, "/audio/duration", {{"wavPath", file.string()}});
    ASSERT_TRUE(r) << file;
    // The raw body is compared, so 3.6999999999999997 in place of 3.7 fails.
    EXPECT_EQ(r->body, c.reply) << c.samples << " samples at " << c.rate << " Hz";
  }
  // MP3 frames of 1152 samples and WebM's millisecond time stamps at 48 kHz: whole milliseconds,
  // stated in the file or found by scanning the packets of a WebM written as a stream.
  for (const char* seconds : {"3.7", "9.245"}) {
    fs::path tone = dir / (std::string("tone") + seconds + ".wav");
    run_tool("sox", "sox",
             "sox -n -r 48000 -c 1 -b 16 " + quote(tone.string()) + " synth " + seconds + " sine 440");
    fs::path mp3 = dir / (std::string("tone") + seconds + ".mp3");
    ffmpeg_convert(tone, "-c:a libmp3lame -b:a 96k", mp3);
    fs::path stream = dir / (std::string("stream") + seconds + ".webm");
    run_tool("ffmpeg", "ffmpeg",
             "ffmpeg -nostdin -loglevel error -y -i " + quote(tone.string()) +
                 " -c:a libopus -f webm pipe:1 > " + quote(stream.string()));
    for (const fs::path& file : {mp3, stream}) {
      auto r = post_json(client, "/audio/duration", {{"wavPath", file.string()}});
      ASSERT_TRUE(r) << file;
      ASSERT_EQ(r->status, 200) << file << " -> " << r->body;
      // Digits, a point and one to three decimals: a length in whole milliseconds at most.
      const std::regex milliseconds(R"(\{"durationSeconds":[0-9]+\.[0-9]{1,3}\})");
      EXPECT_TRUE(std::regex_match(r->body, milliseconds)) << file.filename() << " -> " << r->body;
    }
  }
}

// Whether the process maps a shared library whose file name starts with `stem`.
bool maps_library(pid_t pid, const std::string& stem) {
  // Each line of /proc/<pid>/maps ends with the mapped file's path; the text after the last slash
  // is compared with stem as a prefix, so versioned library names match too.
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    auto slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, stem.size(), stem) == 0) return true;
  }
  return false;
}

TEST_F(SidecarAudioFiles, FfmpegIsLoadedWhenAFileIsFirstRead) {
  Sidecar sidecar;
  const pid_t pid = sidecar.process().pid();
  // libc is always mapped, so finding it proves the maps are readable and the checks below mean
  // something.
  ASSERT_TRUE(maps_library(pid, "libc.so")) << "the maps of the sidecar cannot be read";
  // None of the FFmpeg libraries may be mapped before a file is read.
  for (const char* stem : {"libavformat.so", "libavcodec.so", "libavutil.so", "libswresample.so"}) {
    EXPECT_FALSE(maps_library(pid, stem)) << stem << " is mapped before any file was read";
  }
  auto client = sidecar.client();
  auto r = post_json(client, "/audio/duration", {{"wavPath", (dir() / "tone.wav").string()}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_NEAR(body_of(r)["durationSeconds"].get<double>(), 3.7, 0.1);
  // A single duration request loads libavformat.
  EXPECT_TRUE(maps_library(pid, "libavformat.so"));
}

TEST_F(SidecarAudioFiles, WithoutFfmpegFilesAreAnsweredAsUnreadable) {
  // A damaged libavutil ahead of the system's: FFmpeg cannot be loaded, yet the sidecar starts and
  // serves files; reading a file's sound is refused as it is for an unreadable file, every time.
  TempDir libs;
  // AV_STRINGIFY turns the major version number into text, giving the file name the loader looks
  // for; its content is text, so loading it fails.
  std::ofstream(libs / ("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR))) << "not a library";
  // LD_LIBRARY_PATH puts the damaged file ahead of the system's copy.
  Sidecar sidecar({{"LD_LIBRARY_PATH", libs.path().string()}});
  auto client = sidecar.client();
  const fs::path file = dir() / "tone.wav";
  for (const char* endpoint : {"/audio/duration", "/transcribe"}) {
    // Two attempts: the second must fail in the same way, with the same 422, as the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = post_json(client, endpoint, {{"wavPath", file.string()}});
      ASSERT_TRUE(r) << endpoint;
      EXPECT_EQ(r->status, 422) << endpoint << " -> " << r->body;
      const std::string detail = body_of(r).value("detail", "");
      // The detail names the file and then the load failure, starting with the library's name.
      EXPECT_EQ(detail.rfind("Unreadable or unsupported audio file: " + file.string() +
                                 " (FFmpeg could not be loaded: libavutil.so.",
                             0),
                0u)
          << endpoint << " -> " << r->body;
    }
  }
  // File serving does not depend on FFmpeg and still sends the file's bytes.
  auto served = client.Get(file_url(file));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_TRUE(served->body == read_file(file));
}

TEST_F(SidecarAudioFiles, FilesAreServedWholeWithTheirType) {
  Sidecar sidecar;
  auto client = sidecar.client();
  struct Case {
    std::string name, type;
  };
  // The type follows the extension in any case, and each reply offers byte ranges.
  for (const Case& c : {Case{"tone.wav", "audio/wav"}, Case{"tone.mp3", "audio/mpeg"},
                        Case{"tone.webm", "audio/webm"}, Case{"stream.WEBM", "audio/webm"}}) {
    fs::path file = dir() / c.name;
    auto r = client.Get(file_url(file));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_TRUE(r->body == read_file(file)) << c.name << ": " << r->body.size() << " bytes";
  }
}

TEST_F(SidecarAudioFiles, ByteRangesAreServedForSeeking) {
  Sidecar sidecar;
  fs::path file = dir() / "tone.mp3";
  const std::string content = read_file(file);
  const std::size_t size = content.size();
  struct Case {
    std::string range;
    int status;
    std::size_t first, length;
  };
  // Ranges: "-50" is the last 50 bytes; an end past the file is cut to the last byte, so 100
  // onward gives size - 100 bytes; a start at or past the size is 416; a list gets the whole file
  // with 200; text that does not parse is 416.
  const std::vector<Case> cases = {
      {"bytes=0-99", 206, 0, 100},
      {"bytes=1000-1999", 206, 1000, 1000},
      {"bytes=" + std::to_string(size - 10) + "-", 206, size - 10, 10},
      {"bytes=-50", 206, size - 50, 50},
      {"bytes=100-" + std::to_string(size + 5000), 206, 100, size - 100},
      {"bytes=" + std::to_string(size) + "-", 416, 0, 0},
      {"bytes=" + std::to_string(size + 100) + "-" + std::to_string(size + 200), 416, 0, 0},
      // A list of ranges gets the whole file; a header that does not parse is refused.
      {"bytes=0-10,20-30", 200, 0, size},
      {"bytes=abc", 416, 0, 0},
  };
  for (const auto& c : cases) {
    // A new client for each range, so no connection is reused across cases.
    auto client = sidecar.client();
    auto r = client.Get(file_url(file), {{"Range", c.range}});
    ASSERT_TRUE(r) << c.range;
    EXPECT_EQ(r->status, c.status) << c.range;
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), kPageOrigin);
    if (c.status == 200) {
      EXPECT_TRUE(r->body == content) << c.range << ": " << r->body.size() << " bytes";
      EXPECT_FALSE(r->has_header("Content-Range")) << c.range;
    } else if (c.status == 206) {
      EXPECT_TRUE(r->body == content.substr(c.first, c.length))
          << c.range << ": " << r->body.size() << " bytes";
      // The header names the first and last byte and the size: "bytes=0-99" gives "bytes 0-99/"
      // followed by the size.
      EXPECT_EQ(r->get_header_value("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                                          std::to_string(c.first + c.length - 1) + "/" +
                                                          std::to_string(size))
          << c.range;
    } else if (c.range != "bytes=abc") {
      EXPECT_EQ(r->get_header_value("Content-Range"), "bytes */" + std::to_string(size)) << c.range;
    }
  }
}

// ---------------------------------------------------------------- transcription

TEST(SidecarTranscription, TranscribesSpeechInEachFormat) {
  TempDir dir;
  speak_to_file(kSentence, dir / "speech.wav");
  // Resampled to 44.1 kHz stereo, so the MP3 must be decoded, mixed down and resampled before
  // transcription.
  ffmpeg_convert(dir / "speech.wav", "-ar 44100 -ac 2 -c:a libmp3lame -b:a 128k", dir / "speech.mp3");
  ffmpeg_convert(dir / "speech.wav", "-ar 48000 -c:a libopus -b:a 48k", dir / "speech.webm");
  Sidecar sidecar;
  auto client = sidecar.client();
  for (const char* name : {"speech.wav", "speech.mp3", "speech.webm"}) {
    auto r = post_json(client, "/transcribe", {{"wavPath", (dir / name).string()}});
    ASSERT_TRUE(r) << name;
    ASSERT_EQ(r->status, 200) << name << " -> " << r->body;
    json body = body_of(r);
    ASSERT_TRUE(body["text"].is_string()) << r->body;
    EXPECT_GE(words_heard(kSentence, body["text"]), 6) << name << " heard: " << body["text"];
    auto duration = post_json(client, "/audio/duration", {{"wavPath", (dir / name).string()}});
    ASSERT_TRUE(duration);
    // The transcription's length must equal the duration endpoint's value exactly, not just
    // roughly.
    EXPECT_EQ(body["durationSeconds"], body_of(duration)["durationSeconds"]) << name;
    // Over two seconds shows that a real length came back for the whole sentence.
    EXPECT_GT(body["durationSeconds"].get<double>(), 2.0) << name;
  }
}

TEST(SidecarTranscription, SilenceGivesAnEmptyText) {
  TempDir dir;
  // "-n" with trim 0 2 writes two seconds of silence at 16 kHz mono.
  run_tool("sox", "sox",
           "sox -n -r 16000 -c 1 -b 16 " + quote((dir / "quiet.wav").string()) + " trim 0 2");
  Sidecar sidecar;
  auto client = sidecar.client();
  auto r = post_json(client, "/transcribe", {{"wavPath", (dir / "quiet.wav").string()}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // Silence gives an empty text, yet the length is still reported, within 10 ms of two seconds.
  EXPECT_EQ(body_of(r)["text"], "");
  EXPECT_NEAR(body_of(r)["durationSeconds"].get<double>(), 2.0, 0.01);
}

}  // namespace
