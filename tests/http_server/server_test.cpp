// The server's handling of connections, run in the test: request bodies by their framing, kept-
// alive connections, and the waits on a socket that end a connection.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/http_exchange.hpp"
#include "../support/server_thread.hpp"
#include "http_server/connection_stream.hpp"
#include "http_server/server.hpp"

namespace quillbay::http_server {
namespace {

using quillbay::testing::HttpConnection;
using quillbay::testing::ServerThread;
using namespace std::chrono_literals;

constexpr std::size_t kLimit = 1000;

// A server whose POST route echoes the body, with a payload limit and an error handler that says
// which refusal it makes.
class HttpServer : public ::testing::Test {
 protected:
  HttpServer() {
    server_.set_payload_max_length(kLimit);
    server_.set_keep_alive_timeout(3600);
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("index", "text/plain");
    });
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      res.set_content("refused " + std::to_string(res.status), "text/plain");
    });
  }
  std::string head(const std::string& request_line, const std::string& fields) const {
    return request_line + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(thread_.port()) + "\r\n" +
           fields + "\r\n";
  }

  Server server_;
  ServerThread<Server> thread_{server_};
};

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
       "refused 413", false},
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
