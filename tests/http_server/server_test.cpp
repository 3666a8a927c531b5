// The server's handling of connections, run in the test: whose connections are served, request
// heads and bodies within their limits of size and time, kept-alive connections, connections
// that hold a thread without a request, clients that end their sending, and the waits on a socket
// that end a connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/http_exchange.hpp"
#include "../support/server_thread.hpp"
#include "../support/test_support.hpp"
#include "http_server/connection_stream.hpp"
#include "http_server/request_head.hpp"
#include "http_server/server.hpp"

namespace quillbay::http_server {
namespace {

using quillbay::testing::HttpConnection;
using quillbay::testing::HttpReply;
using quillbay::testing::Overflow;
using quillbay::testing::ServerThread;
using namespace std::chrono_literals;

constexpr std::size_t kLimit = 1000;

// Gives `server` a POST route that echoes the body, a GET route that answers "index", one that
// answers with the port the request came from (so that a test sees which connection carried
// it), a payload limit and an error handler that says which refusal it makes. Waiting for a next
// request ends only by the stop of the server: the keep-alive time is far longer than any test.
void set_up(Server& server, const RequestPace& pace = {}) {
  server.set_payload_max_length(kLimit);
  server.set_keep_alive_timeout(3600);
  server.set_request_pace(pace);
  server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "text/plain");
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("index", "text/plain");
  });
  server.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_content("refused " + std::to_string(res.status), "text/plain");
  });
}

std::string head_for(int port, const std::string& request_line, const std::string& fields) {
  return request_line + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + fields +
         "\r\n";
}

// A server set up as above, with the given pace, run for one test.
struct ServerRun {
  explicit ServerRun(const RequestPace& pace = {}) { set_up(server, pace); }
  Server server;
  ServerThread<Server> thread{server};
  int port() const { return thread.port(); }
  std::string head(const std::string& request_line, const std::string& fields) const {
    return head_for(port(), request_line, fields);
  }
};

class HttpServer : public ::testing::Test {
 protected:
  HttpServer() { set_up(server_); }
  std::string head(const std::string& request_line, const std::string& fields) const {
    return head_for(thread_.port(), request_line, fields);
  }

  Server server_;
  ServerThread<Server> thread_{server_};
};

std::string local_port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return std::to_string(ntohs(address.sin_port));
}

TEST_F(HttpServer, BodiesAreTakenByTheirFraming) {
  const std::string at_limit(kLimit, 'x');
  struct Case {
    std::string label, fields, body;
    int status;
    std::string reply;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"chunked", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 200,
       "hello world", false},
      {"chunked in any case", "Transfer-Encoding: Chunked\r\n", "2\r\nok\r\n0\r\n\r\n", 200, "ok",
       false},
      {"chunked at the limit", "Transfer-Encoding: chunked\r\n",
       quillbay::testing::chunked(at_limit, 300), 200, at_limit, false},
      {"chunked over the limit", "Transfer-Encoding: chunked\r\n",
       quillbay::testing::chunked(at_limit + "y", 300), 413, "refused 413", true},
      {"chunked before a length", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n",
       "5\r\nhello\r\n0\r\n\r\n", 200, "hello", false},
      {"a broken chunk", "Transfer-Encoding: chunked\r\n", "5\r\nhelloXX0\r\n\r\n", 400, "refused 400",
       true},
      {"a coding other than chunked", "Transfer-Encoding: gzip\r\n", "hello", 400, "refused 400", true},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n", 400,
       "refused 400", true},
      {"a length", "Content-Length: 5\r\n", "hello", 200, "hello", false},
      {"a length over the limit", "Content-Length: 1001\r\n", std::string(kLimit + 1, 'x'), 413,
       "refused 413", true},
      {"no length", "", "", 200, "", false},
  };
  for (const auto& c : cases) {
    HttpConnection connection(thread_.port());
    ASSERT_TRUE(connection.send(head("POST /echo", c.fields) + c.body)) << c.label;
    auto reply = connection.read_reply(60s);
    ASSERT_TRUE(reply) << c.label;
    EXPECT_EQ(reply->status, c.status) << c.label;
    EXPECT_EQ(reply->body, c.reply) << c.label;
    EXPECT_EQ(reply->header("Connection") == "close", c.closes) << c.label;
    if (c.closes) {
      EXPECT_TRUE(connection.ended_by_peer(30s)) << c.label;
    }
  }
}

TEST_F(HttpServer, AClientThatAsksToContinueGetsTheInterimReplyBeforeItSendsTheChunks) {
  HttpConnection connection(thread_.port());
  ASSERT_TRUE(
      connection.send(head("POST /echo", "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n")));
  auto interim = connection.read_reply(60s);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(connection.send("5\r\nhello\r\n0\r\n\r\n"));
  auto reply = connection.read_reply(60s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "hello");
}

// Requests sent one after the other without waiting: a chunked body ends where its last chunk
// does, and the body of a request that takes none is not read as the next request.
TEST_F(HttpServer, RequestsSentTogetherAreAnsweredInTurn) {
  HttpConnection connection(thread_.port());
  ASSERT_TRUE(connection.send(head("POST /echo", "Transfer-Encoding: chunked\r\n") +
                              "5\r\nhello\r\n0\r\n\r\n" +
                              head("GET /", "Transfer-Encoding: chunked\r\n") +
                              quillbay::testing::chunked("GET /nothing HTTP/1.1\r\n\r\n", 100) +
                              head("GET /", "Range: bytes=0-1\r\n")));
  for (const char* expected : {"hello", "index", "index"}) {
    auto reply = connection.read_reply(60s);
    ASSERT_TRUE(reply) << expected;
    EXPECT_EQ(reply->status, 200) << expected;
    EXPECT_EQ(reply->body, expected) << "replies are never cut to byte ranges";
  }
}

// A stated length over the limit is refused before any of the body is read; a chunked body as
// soon as it passes the limit. (A stated length of 10^15 sent fast once had the body read and
// thrown away for as long as it came.)
TEST_F(HttpServer, BodiesOverTheLimitAreRefusedUnread) {
  const int port = thread_.port();
  auto stated = quillbay::testing::post_past_limit_with_length(port, "/echo", kLimit);
  ASSERT_TRUE(stated);
  EXPECT_EQ(stated->status, 413);
  EXPECT_EQ(stated->body, "refused 413");
  EXPECT_EQ(quillbay::testing::overflow_refusal_faults(port, {"/echo", "/nothing"}, kLimit,
                                                       {Overflow::chunked_body, Overflow::stated_length},
                                                       *stated),
            "");
}

// The library caps each header line, not their number nor their sum: 256 MiB of 8 KiB header
// lines once took 392 MiB. A head past either limit is answered 431 as soon as it passes, with
// nothing more read and the connection closed.
TEST_F(HttpServer, HeadsPastTheirLimitsAreRefusedUnread) {
  const HeadLimits limits;
  auto fields = [](std::size_t count, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "X-Field-" + std::to_string(i) + ": ";
      text += name + std::string(size - name.size() - 2, 'v') + "\r\n";
    }
    return text;
  };
  struct Case {
    std::string label, fields;
    int status;
  };
  const std::vector<Case> cases = {
      {"fields up to the count", fields(limits.max_fields - 1, 20), 200},
      {"a field past the count", fields(limits.max_fields, 20), 431},
      {"few fields past the size", fields(limits.max_bytes / 8000 + 1, 8000), 431},
  };
  std::optional<HttpReply> refusal;
  for (const auto& c : cases) {
    HttpConnection connection(thread_.port());
    // The Host field makes one more.
    ASSERT_TRUE(connection.send(head("GET /", c.fields))) << c.label;
    auto reply = connection.read_reply(60s);
    ASSERT_TRUE(reply) << c.label;
    EXPECT_EQ(reply->status, c.status) << c.label;
    if (c.status == 431) {
      EXPECT_EQ(reply->body, "refused 431") << c.label;
      EXPECT_EQ(reply->header("Connection"), "close") << c.label;
      EXPECT_TRUE(connection.ended_by_peer(30s)) << c.label;
      refusal = reply;
    }
  }
  ASSERT_TRUE(refusal);
  // Header lines that go on without end are refused in the same way.
  EXPECT_EQ(quillbay::testing::overflow_refusal_faults(thread_.port(), {"/echo"}, limits.max_bytes,
                                                       {Overflow::header_lines}, *refusal),
            "");
}

// The time for a head runs for the whole of it: a client that sends a byte now and then (each
// well within the read time-out) is answered 408 once the time is up, and the connection closed.
// A body must keep up a pace: one that comes a byte now and then is cut off once it falls behind,
// whatever its framing.
TEST(HttpServerPace, HeadsAndBodiesThatComeTooSlowlyAreCutOff) {
  RequestPace pace;
  pace.head = 2s;
  pace.body_grace = 2s;
  ServerRun run(pace);
  const std::string filler = "X-Slow: " + std::string(60, 's') + "\r\n";
  const std::string body(60, 'b');
  struct Case {
    std::string label, first, trickled;
    int status;
  };
  const std::vector<Case> cases = {
      {"a head", "GET / HTTP/1.1\r\n", filler + "\r\n", 408},
      {"a body of a stated length",
       run.head("POST /echo", "Content-Length: " + std::to_string(body.size()) + "\r\n"), body, 400},
      {"a chunked body", run.head("POST /echo", "Transfer-Encoding: chunked\r\n"),
       quillbay::testing::chunked(body, 10), 400},
  };
  for (const auto& c : cases) {
    HttpConnection connection(run.port());
    ASSERT_TRUE(connection.send(c.first)) << c.label;
    // Four bytes a second: each wait far within the read time-out of five seconds.
    const auto trickled = quillbay::testing::trickle(connection, c.trickled, 250ms);
    ASSERT_TRUE(trickled.reply) << c.label;
    EXPECT_EQ(trickled.reply->status, c.status) << c.label;
    EXPECT_LT(trickled.sent, c.trickled.size()) << c.label << ": answered only once it was all sent";
    EXPECT_TRUE(connection.ended_by_peer(30s)) << c.label;
  }
  // A client that pauses within the pace is served.
  HttpConnection connection(run.port());
  ASSERT_TRUE(connection.send(run.head("POST /echo", "Content-Length: 4\r\n") + "ab"));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(connection.send("cd"));
  auto reply = connection.read_reply(60s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "abcd");
}

// Connections that send nothing, or their head a byte a second, each hold a thread of their own
// while they wait (within the time limits): they hold up no other request. Three times as many
// of them as the library's own pool has threads once kept every other request waiting for as
// long as they went on. The limits here are far longer than the test, so that every one of them
// is still open when the request is answered.
TEST(HttpServerConnections, IdleAndTricklingConnectionsHoldUpNoOtherRequest) {
  RequestPace pace;
  pace.head = 3600s;
  constexpr int kHolders = 24;
  for (const bool trickling : {false, true}) {
    const char* label = trickling ? "trickling" : "idle";
    ServerRun run(pace);
    const std::string slow_head = run.head("GET /", "X-Slow: " + std::string(60, 's') + "\r\n");
    std::vector<std::unique_ptr<HttpConnection>> holders;
    for (int i = 0; i < kHolders; ++i) {
      holders.push_back(std::make_unique<HttpConnection>(run.port()));
      ASSERT_TRUE(holders.back()->connected()) << label;
    }
    HttpConnection connection(run.port());
    ASSERT_TRUE(connection.send(run.head("GET /", ""))) << label;
    std::optional<HttpReply> reply;
    for (std::size_t sent = 0; sent < 30 && !reply; ++sent) {
      if (trickling) {
        for (auto& holder : holders) ASSERT_TRUE(holder->send(slow_head.substr(sent, 1))) << label;
      }
      reply = connection.read_reply(1s);
    }
    ASSERT_TRUE(reply) << label << ": no reply while the other connections were open";
    EXPECT_EQ(reply->status, 200) << label;
    for (const auto& holder : holders) EXPECT_TRUE(holder->open_and_quiet()) << label;
  }
}

// A client may end its sending once its request is out (shutdown(SHUT_WR)) and wait for the
// reply: the end of its input is no sign that it has gone.
TEST_F(HttpServer, AClientThatHasEndedItsSendingGetsItsReply) {
  for (const std::string& request :
       {head("GET /", ""), head("POST /echo", "Content-Length: 5\r\n") + "hello"}) {
    HttpConnection connection(thread_.port());
    ASSERT_TRUE(connection.send(request));
    ASSERT_TRUE(connection.finish_sending());
    auto reply = connection.read_reply(60s);
    ASSERT_TRUE(reply) << request;
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(reply->body == "index" || reply->body == "hello") << reply->body;
    EXPECT_TRUE(connection.ended_by_peer(30s)) << "the connection was left open";
  }
}

// Every user of the machine reaches a loopback port; only the server's own user is served. The
// other user is played by a child that drops to uid 65534 (CI runs as root); its connection is
// closed before anything of it is read, while the same request of this user is answered.
TEST_F(HttpServer, ConnectionsOfAnotherUserAreClosedUnread) {
  const std::string request = head("GET /", "Connection: close\r\n");
  if (::geteuid() == 0) {
    EXPECT_TRUE(quillbay::testing::run_as_user(65534, [&] {
      const std::string reply = quillbay::testing::raw_request(thread_.port(), request);
      if (!reply.empty()) std::fprintf(stderr, "answered to uid 65534: %s\n", reply.c_str());
      return reply.empty();
    }));
  }
  const std::string own = quillbay::testing::raw_request(thread_.port(), request);
  EXPECT_EQ(own.substr(0, 12), "HTTP/1.1 200") << own;
  if (::geteuid() != 0) GTEST_SKIP() << "another user needs root to play";
}

TEST_F(HttpServer, RequestsOnOneKeptAliveConnectionAreServedInTurn) {
  HttpConnection connection(thread_.port());
  ASSERT_TRUE(connection.connected());
  // One request after the other's reply, then two sent together without waiting.
  for (int requests_at_once : {1, 1, 2}) {
    std::string requests;
    for (int i = 0; i < requests_at_once; ++i) requests += head("GET /port", "");
    ASSERT_TRUE(connection.send(requests));
    for (int i = 0; i < requests_at_once; ++i) {
      auto reply = connection.read_reply(30s);
      ASSERT_TRUE(reply) << "no reply on the kept-alive connection";
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, local_port_of(connection.fd())) << "another connection carried it";
      EXPECT_NE(reply->header("Connection"), "close");
    }
  }
}

TEST_F(HttpServer, StopEndsAConnectionThatWaitsForItsNextRequest) {
  HttpConnection connection(thread_.port());
  ASSERT_TRUE(connection.send(head("GET /port", "")));
  auto reply = connection.read_reply(30s);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  // The connection now waits for its next request; the limit only guards against a hang.
  EXPECT_TRUE(thread_.stop_and_wait(120s)) << "the server did not end";
  EXPECT_TRUE(connection.ended_by_peer(30s)) << "the connection was left open";
}

TEST(HttpConnectionWait, ErrorsHangUpsAndClosedDescriptorsEndTheWait) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_EQ(wait_for(pair[0], POLLIN, 10ms), Readiness::timed_out);
  EXPECT_EQ(wait_for(pair[0], POLLOUT, 10ms), Readiness::ready);
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  EXPECT_EQ(wait_for(pair[0], POLLIN, 10ms), Readiness::ready);
  ::close(pair[1]);
  EXPECT_EQ(wait_for(pair[0], POLLIN, 10s), Readiness::failed) << "a hung-up peer";
  // A descriptor number that is not open (taken by nothing else in this single-threaded test).
  const int gone = ::fcntl(pair[0], F_DUPFD_CLOEXEC, 900);
  ASSERT_GE(gone, 900);
  ::close(gone);
  EXPECT_EQ(wait_for(gone, POLLIN, 10s), Readiness::failed) << "a descriptor that is not open";
  ::close(pair[0]);
}

}  // namespace
}  // namespace quillbay::http_server
