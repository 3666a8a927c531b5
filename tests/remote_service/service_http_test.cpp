// Speaks HTTP to a running remote_service process.
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "../support/http_exchange.hpp"
#include "remote_service/service.hpp"
#include "service_process.hpp"

namespace quillbay::remote_service::testing {
namespace {

using nlohmann::json;
using quillbay::testing::Overflow;

// The origin the tests send as the page's own. It is the only origin the service is expected to
// grant.
constexpr const char* kPage = "quillbay://localhost";

// One reply kept in every form. When no reply arrives, status stays 0 and the other members stay
// empty, so later checks fail rather than crash.
struct Reply {
  int status = 0;
  json body;
  std::string text;  // the body as sent
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Client for the loopback address and the given port. Each call prefixes the path with
// "/quillbay", under which the endpoints live.
class Api {
 public:
  explicit Api(int port) : client_("127.0.0.1", port) {}

  Reply send(const std::string& method, const std::string& path, const std::string& body = {},
             httplib::Headers headers = {}) {
    std::string full = "/quillbay" + path;
    // Any method other than GET or OPTIONS is sent as a POST with a JSON content type. The body is
    // dropped for GET and OPTIONS.
    httplib::Result result = method == "GET" ? client_.Get(full, headers)
                             : method == "OPTIONS"
                                 ? client_.Options(full, headers)
                                 : client_.Post(full, headers, body, "application/json");
    Reply reply;
    // A refused or dropped connection records a failure but still returns the empty Reply, so the
    // calling test goes on to its own checks.
    if (!result) {
      ADD_FAILURE() << method << " " << path << " got no reply";
      return reply;
    }
    reply.status = result->status;
    reply.headers = result->headers;
    reply.text = result->body;
    // Parsing without exceptions turns a non-JSON body into a discarded value instead of throwing.
    // The raw text stays in reply.text for messages.
    reply.body = json::parse(result->body, nullptr, false);
    return reply;
  }
  Reply post(const std::string& path, const json& body, httplib::Headers headers = {}) {
    return send("POST", path, body.dump(), std::move(headers));
  }
  // The default body "{}" keeps bearer POSTs valid JSON, so a refusal comes from the token and not
  // from the body.
  Reply with_token(const std::string& method, const std::string& path, const std::string& token,
                   const std::string& body = "{}") {
    return send(method, path, body, {{"Authorization", "Bearer " + token}});
  }

  Reply register_account(const std::string& email, const std::string& password,
                         const std::string& code) {
    return post("/api/register", {{"email", email}, {"password", password}, {"referralCode", code}});
  }
  // Returns "" when the reply has no token, so a caller's size check of 64 also catches a failed
  // log-in.
  std::string log_in(const std::string& email, const std::string& password) {
    Reply reply =
        post("/api/login", {{"email", email}, {"password", password}, {"device_fingerprint", "f1"}});
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    return reply.body.value("token", "");
  }

 private:
  httplib::Client client_;
};

// Checks the error form every refusal shares: the status, an object body, the "error" code, and a
// non-empty string "message". A failed ASSERT here returns only from this helper, not from the
// test.
void expect_error(const Reply& reply, int status, const std::string& code, const std::string& context) {
  EXPECT_EQ(reply.status, status) << context << ": " << reply.body.dump();
  ASSERT_TRUE(reply.body.is_object()) << context;
  EXPECT_EQ(reply.body.value("error", ""), code) << context;
  ASSERT_TRUE(reply.body.contains("message") && reply.body["message"].is_string()) << context;
  EXPECT_FALSE(reply.body["message"].get<std::string>().empty()) << context;
}

// The bodies as sent: keys in their order, no blanks.
TEST(RemoteServiceHttp, ReplyBodiesKeepTheirExactForm) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  Api api(service.port());
  // Compares raw text, not parsed JSON, so key order and the absence of blanks are checked as
  // well.
  EXPECT_EQ(api.send("GET", "/api/nothing").text,
            R"({"error":"NOT_FOUND","message":"There is no such endpoint."})");
  const Reply created = api.register_account("bo@example.com", "password1", service.referral_code());
  const std::string code = created.body.value("referralCode", "");
  ASSERT_FALSE(code.empty()) << created.text;
  EXPECT_EQ(created.text, R"({"email":"bo@example.com","referralCode":")" + code + "\"}");
  const std::string token = api.log_in("bo@example.com", "password1");
  EXPECT_EQ(api.with_token("GET", "/api/me", token).text,
            R"({"email":"bo@example.com","referralCode":")" + code + "\"}");
  const Reply analysis = api.with_token("POST", "/api/analyze", token,
                                        R"({"sessionId":"0a1b2c","transcriptText":"All good."})");
  ASSERT_TRUE(analysis.body.contains("exercises")) << analysis.text;
  // The exercise wording is taken from the parsed body and dumped compactly back into place. This
  // pins the member order recap, problems, exercises, model without fixing the exercise text.
  EXPECT_EQ(analysis.text, R"({"recap":"All good.","problems":[],"exercises":)" +
                               analysis.body["exercises"].dump() + R"(,"model":"local-extractive"})");
}

TEST(RemoteServiceHttp, AccountRoundTripFromRegistrationToLogOut) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  ASSERT_EQ(service.referral_code().size(), 8u);
  Api api(service.port());

  Reply created = api.register_account("ana@example.com", "correct horse", service.referral_code());
  EXPECT_EQ(created.status, 201) << created.body.dump();
  EXPECT_EQ(created.header("Content-Type"), "application/json");

  std::string token = api.log_in("ana@example.com", "correct horse");
  // A token is exactly 64 lowercase hex characters. The next line logs in again to show that a
  // second log-in gets a different token.
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(api.log_in("ana@example.com", "correct horse"), token) << "each log-in gets its own token";

  Reply me = api.with_token("GET", "/api/me", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body.value("email", ""), "ana@example.com");
  std::string own_code = me.body.value("referralCode", "");
  EXPECT_EQ(own_code.size(), 8u);
  // Each account gets its own code, different from the service's and equal to the one returned at
  // registration.
  EXPECT_NE(own_code, service.referral_code());
  EXPECT_EQ(own_code, created.body.value("referralCode", ""));

  // An empty body is enough for log-out. The reply must still be a JSON object.
  Reply out = api.with_token("POST", "/api/logout", token, "");
  EXPECT_EQ(out.status, 200);
  EXPECT_TRUE(out.body.is_object());

  // The token is revoked on every endpoint.
  expect_error(api.with_token("GET", "/api/me", token), 401, "UNAUTHORIZED", "me after log-out");
  expect_error(api.with_token("POST", "/api/logout", token), 401, "UNAUTHORIZED", "second log-out");
  expect_error(
      api.with_token("POST", "/api/analyze", token, R"({"sessionId":"a1b2c3","transcriptText":"hi"})"),
      401, "UNAUTHORIZED", "analyze after log-out");
}

TEST(RemoteServiceHttp, RegistrationAcceptsTheServiceCodeAndEveryAccountsCode) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  Api api(service.port());

  // The page upper-cases and trims; the service does the same for other clients.
  std::string lower = service.referral_code();
  // The char is cast to unsigned char before tolower, since a negative char value passed to it is
  // undefined.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(api.register_account("first@example.com", "password1", "  " + lower + " ").status, 201);

  std::string token = api.log_in("first@example.com", "password1");
  std::string first_code = api.with_token("GET", "/api/me", token).body.value("referralCode", "");
  // The first account's own code admits a second account. Its code must differ again, so each
  // account adds a new code.
  ASSERT_EQ(api.register_account("second@example.com", "password2", first_code).status, 201);

  std::string second = api.log_in("second@example.com", "password2");
  EXPECT_NE(api.with_token("GET", "/api/me", second).body.value("referralCode", ""), first_code);
}

TEST(RemoteServiceHttp, RegistrationRefusalsCarryTheirCodes) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  Api api(service.port());
  const std::string code = service.referral_code();
  ASSERT_EQ(api.register_account("taken@example.com", "password1", code).status, 201);

  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string error;
  };
  auto body = [](const std::string& email, const std::string& password, const json& referral) {
    json b = {{"email", email}, {"password", password}};
    if (!referral.is_null()) b["referralCode"] = referral;
    return b.dump();
  };
  const std::vector<Case> cases = {
      {"no referral code", body("a@example.com", "password1", nullptr), 400, "REFERRAL_CODE_REQUIRED"},
      {"blank referral code", body("a@example.com", "password1", "   "), 400, "REFERRAL_CODE_REQUIRED"},
      {"unknown referral code", body("a@example.com", "password1", "NOPE2345"), 400,
       "INVALID_REFERRAL_CODE"},
      {"no at sign", body("example.com", "password1", code), 400, "INVALID_EMAIL"},
      {"domain without dot", body("a@localhost", "password1", code), 400, "INVALID_EMAIL"},
      {"blank inside", body("a b@example.com", "password1", code), 400, "INVALID_EMAIL"},
      {"no e-mail", R"({"password":"password1","referralCode":")" + code + R"("})", 400,
       "INVALID_EMAIL"},
      {"seven characters", body("a@example.com", "1234567", code), 400, "PASSWORD_TOO_SHORT"},
      {"seven characters in 14 bytes",
       body("a@example.com", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", code), 400,
       "PASSWORD_TOO_SHORT"},
      {"taken", body("taken@example.com", "password2", code), 409, "EMAIL_TAKEN"},
      {"taken in other case", body("Taken@Example.COM", "password2", code), 409, "EMAIL_TAKEN"},
      // A wrong code is reported before a taken address, so the code guards which addresses exist.
      {"taken with wrong code", body("taken@example.com", "password2", "NOPE2345"), 400,
       "INVALID_REFERRAL_CODE"},
      {"not JSON", "email=a", 400, "INVALID_REQUEST"},
      {"JSON array", "[]", 400, "INVALID_REQUEST"},
      {"empty body", "", 400, "INVALID_REQUEST"},
  };
  // Bodies go through send unparsed, so the non-JSON, array and empty cases reach the service as
  // written. The password cases count characters, not bytes: 14 bytes forming seven characters are
  // still too short.
  for (const Case& c : cases)
    expect_error(api.send("POST", "/api/register", c.body), c.status, c.error, c.name);
}

TEST(RemoteServiceHttp, LogInRefusesWrongPasswordsAndUnknownAddressesAlike) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  Api api(service.port());
  ASSERT_EQ(api.register_account("ben@example.com", "password1", service.referral_code()).status, 201);

  struct Case {
    std::string name;
    json body;
  };
  // All four cases must get the same status and code, so a reply never tells whether the address
  // exists or which field was wrong.
  const std::vector<Case> cases = {
      {"wrong password", {{"email", "ben@example.com"}, {"password", "password2"}}},
      {"unknown address", {{"email", "nobody@example.com"}, {"password", "password1"}}},
      {"no password", {{"email", "ben@example.com"}}},
      {"password of wrong type", {{"email", "ben@example.com"}, {"password", 12345678}}},
  };
  for (const Case& c : cases)
    expect_error(api.post("/api/login", c.body), 401, "INVALID_CREDENTIALS", c.name);

  // The address is stored without case, so an upper-cased "BEN" logs in to the same account.
  EXPECT_EQ(api.log_in("BEN@example.com", "password1").size(), 64u) << "addresses compare without case";
}

TEST(RemoteServiceHttp, BearerEndpointsRefuseMissingAndUnknownTokens) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  Api api(service.port());
  ASSERT_EQ(api.register_account("cy@example.com", "password1", service.referral_code()).status, 201);
  std::string token = api.log_in("cy@example.com", "password1");

  // The changed-digit token keeps its 64-character length and differs only in the last character.
  // If that character is '0' it becomes "1", otherwise "0", so it always differs.
  const std::vector<std::pair<std::string, httplib::Headers>> credentials = {
      {"no header", {}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
      {"unknown token", {{"Authorization", "Bearer " + std::string(64, 'a')}}},
      {"other scheme", {{"Authorization", "Basic " + token}}},
      {"token with a changed digit",
       {{"Authorization", "Bearer " + token.substr(0, 63) + (token[63] == '0' ? "1" : "0")}}},
  };
  const std::vector<std::pair<std::string, std::string>> endpoints = {
      {"GET", "/api/me"}, {"POST", "/api/logout"}, {"POST", "/api/analyze"}};
  // 5 credentials times 3 endpoints give 15 requests. Each must give 401 with "WWW-Authenticate:
  // Bearer", including GET /api/me, whose body send drops.
  for (const auto& [name, headers] : credentials) {
    for (const auto& [method, path] : endpoints) {
      Reply reply =
          api.send(method, path, R"({"sessionId":"abc123","transcriptText":"hello"})", headers);
      expect_error(reply, 401, "UNAUTHORIZED", name + " on " + path);
      EXPECT_EQ(reply.header("WWW-Authenticate"), "Bearer");
    }
  }
  // A bodiless POST may also come without any length: it has no body, and is answered as such.
  for (const auto& [token_text, status] :
       std::vector<std::pair<std::string, int>>{{std::string(64, 'a'), 401}, {token, 200}}) {
    // The raw request has no Content-Length and no body. The unknown token still gets 401, and the
    // real token logs out with 200.
    std::string reply = raw_request(service.port(),
                                    "POST /quillbay/api/logout HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Authorization: Bearer " +
                                        token_text + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(status)) << reply;
  }
  // The raw log-out above revoked the old token, so a fresh one is needed for the final checks.
  token = api.log_in("cy@example.com", "password1");
  // None of the refused attempts touched the real token.
  EXPECT_EQ(api.with_token("GET", "/api/me", token).status, 200);
  EXPECT_EQ(api.send("GET", "/api/me", "", {{"Authorization", "bearer " + token}}).status, 200)
      << "the scheme name is case-insensitive";
}

TEST(RemoteServiceHttp, AnalyzeAnswersTheFourMembers) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  Api api(service.port());
  ASSERT_EQ(api.register_account("di@example.com", "password1", service.referral_code()).status, 201);
  std::string token = api.log_in("di@example.com", "password1");

  // Two of the four sentences hold cues ("forgot", "not sure"). They come back as problems in
  // transcript order, and the first exercise quotes the first problem.
  json request = {{"sessionId", "0a1b2c"},
                  {"transcriptText",
                   "Today we went over fractions. She forgot how to find a common denominator. "
                   "Adding them went well. She is not sure when to simplify."}};
  Reply reply = api.with_token("POST", "/api/analyze", token, request.dump());
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body.value("model", ""), "local-extractive");
  EXPECT_EQ(reply.body.value("recap", ""), request["transcriptText"].get<std::string>())
      << "a short transcript is its own recap";
  EXPECT_EQ(reply.body["problems"],
            json({"She forgot how to find a common denominator.", "She is not sure when to simplify."}));
  ASSERT_TRUE(reply.body["exercises"].is_array());
  ASSERT_EQ(reply.body["exercises"].size(), 2u);
  EXPECT_NE(reply.body["exercises"][0].get<std::string>().find("common denominator"), std::string::npos);

  Reply again = api.with_token("POST", "/api/analyze", token, request.dump());
  // The same request must give an equal body, so nothing in the analysis may vary between calls.
  EXPECT_EQ(again.body, reply.body) << "the analysis is deterministic";

  Reply calm = api.with_token("POST", "/api/analyze", token,
                              R"({"sessionId":"0a1b2c","transcriptText":"All good."})");
  ASSERT_EQ(calm.status, 200);
  EXPECT_EQ(calm.body["problems"], json::array());
  EXPECT_EQ(calm.body["exercises"].size(), 1u) << "a general review item";

  // Each body is refused with INVALID_REQUEST: a missing transcript, a transcript or session id of
  // the wrong JSON type, or text that is not JSON.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"no transcript", R"({"sessionId":"0a1b2c"})"},
      {"transcript not text", R"({"sessionId":"0a1b2c","transcriptText":42})"},
      {"session id not text", R"({"sessionId":7,"transcriptText":"hi"})"},
      {"not JSON", "transcript"},
  };
  for (const auto& [name, body] : bad)
    expect_error(api.with_token("POST", "/api/analyze", token, body), 400, "INVALID_REQUEST", name);
}

TEST(RemoteServiceHttp, PreflightGrantsThePageOriginWithAuthorization) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  Api api(service.port());
  // The preflight names GET for /api/me and POST for the rest. Every path must answer 204, grant
  // the page origin, allow both requested headers and list both methods.
  for (const std::string path :
       {"/api/register", "/api/login", "/api/me", "/api/logout", "/api/analyze"}) {
    Reply reply = api.send("OPTIONS", path, "",
                           {{"Origin", kPage},
                            {"Access-Control-Request-Method", path == "/api/me" ? "GET" : "POST"},
                            {"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(reply.status, 204) << path;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), kPage) << path;
    std::string headers = reply.header("Access-Control-Allow-Headers");
    EXPECT_NE(headers.find("Authorization"), std::string::npos) << path;
    EXPECT_NE(headers.find("Content-Type"), std::string::npos) << path;
    std::string methods = reply.header("Access-Control-Allow-Methods");
    EXPECT_NE(methods.find("GET"), std::string::npos) << path;
    EXPECT_NE(methods.find("POST"), std::string::npos) << path;
  }
}

TEST(RemoteServiceHttp, EveryReplyToThePageIsGrantedAndOtherOriginsAreRefused) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  Api api(service.port());
  const httplib::Headers page = {{"Origin", kPage}};

  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    int status;
  };
  // The replies range from success to 400, 401 and 404. The page origin must be granted on each,
  // so the page can read error bodies as well.
  const std::vector<Case> cases = {
      {"success", "POST", "/api/register",
       json({{"email", "eve@example.com"},
             {"password", "password1"},
             {"referralCode", service.referral_code()}})
           .dump(),
       201},
      {"refused registration", "POST", "/api/register", R"({"email":"x"})", 400},
      {"refused log-in", "POST", "/api/login", R"({"email":"x@example.com","password":"password1"})",
       401},
      {"no token", "GET", "/api/me", "", 401},
      {"unknown endpoint", "POST", "/api/nothing", "{}", 404},
  };
  for (const Case& c : cases) {
    Reply reply = api.send(c.method, c.path, c.body, page);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), kPage) << c.name;
  }

  // Foreign origins, including the literal "null", are refused with 403 on both preflight and
  // POST. None of these replies may carry an Allow-Origin header.
  for (const std::string origin : {"http://example.com", "null", "quillbay://other"}) {
    for (const std::string method : {"OPTIONS", "POST"}) {
      Reply reply =
          api.send(method, "/api/login", R"({"email":"eve@example.com","password":"password1"})",
                   {{"Origin", origin}});
      expect_error(reply, 403, "ORIGIN_NOT_ALLOWED", origin + " " + method);
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "") << origin;
    }
  }
}

TEST(RemoteServiceHttp, UnknownPathsAnswerInTheErrorForm) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  Api api(service.port());
  expect_error(api.send("GET", "/api/nothing"), 404, "NOT_FOUND", "unknown endpoint");
  // A GET on the POST-only log-in path is answered as an unknown endpoint, in the same error form.
  expect_error(api.send("GET", "/api/login"), 404, "NOT_FOUND", "wrong method");

  httplib::Client raw("127.0.0.1", service.port());
  // Without the "/quillbay" prefix the same path is not served at all.
  auto outside = raw.Get("/api/me");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 404) << "endpoints live under /quillbay only";
}

TEST(RemoteServiceHttp, AccountsAndTokensSurviveARestartInAPrivateFileOfHashes) {
  TempDir dir;
  auto data = dir.path() / "remote-service.json";
  std::string token;
  std::string code;
  {
    // The data file lives in a fresh temporary folder, so the folder listing below can see every
    // file the service wrote.
    ServiceProcess service({"--data", data.string()});
    ASSERT_TRUE(service.started());
    code = service.referral_code();
    Api api(service.port());
    ASSERT_EQ(api.register_account("fay@example.com", "secret password", code).status, 201);
    token = api.log_in("fay@example.com", "secret password");
    // A second token is revoked before the stop. This checks that revoked tokens are also not kept
    // in the clear and do not come back after the restart.
    std::string dropped = api.log_in("fay@example.com", "secret password");
    ASSERT_EQ(api.with_token("POST", "/api/logout", dropped, "").status, 200);
    EXPECT_EQ(service.stop(), 0) << "SIGTERM ends the service cleanly";

    struct stat info {};
    ASSERT_EQ(stat(data.c_str(), &info), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, which must be
    // exactly owner read and write.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    std::string content = read_file(data);
    EXPECT_TRUE(json::parse(content, nullptr, false).is_object());
    EXPECT_EQ(content.find("secret password"), std::string::npos) << "no password in the clear";
    EXPECT_EQ(content.find(token), std::string::npos) << "no token in the clear";
    EXPECT_EQ(content.find(dropped), std::string::npos);
    // Only the data file remains in the folder: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }

  ServiceProcess again({"--data", data.string()});
  ASSERT_TRUE(again.started());
  // The restart reads back the generated code, the live token and the account. Registering the
  // same address again gives EMAIL_TAKEN.
  EXPECT_EQ(again.referral_code(), code) << "the generated code is kept with the accounts";
  Api api(again.port());
  Reply me = api.with_token("GET", "/api/me", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body.value("email", ""), "fay@example.com");
  EXPECT_EQ(api.log_in("fay@example.com", "secret password").size(), 64u);
  expect_error(api.register_account("fay@example.com", "another one", code), 409, "EMAIL_TAKEN",
               "after restart");
  // Revoking the token before the second stop must persist, so the third start refuses the token.
  ASSERT_EQ(api.with_token("POST", "/api/logout", token, "").status, 200);
  again.stop();

  ServiceProcess third({"--data", data.string()});
  ASSERT_TRUE(third.started());
  expect_error(Api(third.port()).with_token("GET", "/api/me", token), 401, "UNAUTHORIZED",
               "revoked before restart");
}

TEST(RemoteServiceHttp, ExistingDataFileIsMadePrivateAtStart) {
  TempDir dir;
  auto data = dir.path() / "remote-service.json";
  {
    std::ofstream out(data);
    // A hand-written data file with a fixed code and no accounts. It is given mode 0644, and the
    // start must both read its code and tighten it to 0600.
    out << R"({"version":1,"referralCode":"KEPT2345","accounts":[],"tokens":[]})";
  }
  ASSERT_EQ(chmod(data.c_str(), 0644), 0);
  ServiceProcess service({"--data", data.string()});
  ASSERT_TRUE(service.started());
  EXPECT_EQ(service.referral_code(), "KEPT2345");
  struct stat info {};
  ASSERT_EQ(stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(RemoteServiceHttp, ConfiguredReferralCodeReplacesTheDefault) {
  // The configured code is stored upper-cased, dash and digits kept. Registration then accepts it
  // in that form.
  ServiceProcess service({"--referral-code", "tutors-2026"});
  ASSERT_TRUE(service.started());
  EXPECT_EQ(service.referral_code(), "TUTORS-2026");
  Api api(service.port());
  EXPECT_EQ(api.register_account("gus@example.com", "password1", "TUTORS-2026").status, 201);
}

TEST(RemoteServiceHttp, StartRefusesBadSettingsAndUnusableDataFiles) {
  TempDir dir;
  auto broken = dir.path() / "broken.json";
  {
    std::ofstream out(broken);
    // Truncated JSON that cannot be parsed. The test's last check requires the file to be
    // unchanged byte for byte after the refused start.
    out << "{\"version\":1,\"accounts\":[";
  }
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  };
  // Option errors exit with 2 and data-file errors with 1. The output must name the option or file
  // at fault. The data-file cases take a free port, so a port clash cannot be the reason for the
  // refusal.
  const std::vector<Case> cases = {
      {"unknown option", {"--verbose"}, 2, "unknown option --verbose"},
      {"port zero", {"--port", "0"}, 2, "--port"},
      {"port not a number", {"--port=http"}, 2, "--port"},
      {"port missing", {"--port"}, 2, "needs a value"},
      {"code with blank", {"--referral-code", "a b"}, 2, "--referral-code"},
      {"malformed data file",
       {"--data", broken.string(), "--port", std::to_string(free_port())},
       1,
       "broken.json"},
      {"data file in a missing folder",
       {"--data", (dir.path() / "no" / "file.json").string(), "--port", std::to_string(free_port())},
       1,
       "no"},
  };
  for (const Case& c : cases) {
    ExitResult result = run_to_end(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.name << ": " << result.output;
  }
  EXPECT_EQ(read_file(broken), "{\"version\":1,\"accounts\":[") << "a file it cannot read is left alone";
}

TEST(RemoteServiceHttp, SecondServiceOnAServedPortFails) {
  ServiceProcess first;
  ASSERT_TRUE(first.started());
  // Starting on a port the first service holds must exit 1 and name the address it could not
  // listen on.
  ExitResult second = run_to_end({"--port", std::to_string(first.port())});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.output.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
            std::string::npos);
}

// A body that states a length over the limit is refused before any of it is read; one whose
// length is known only at its end is refused in the same way, and no more of it is read than the
// limit: 300 MB sent chunked once took the memory the whole body takes, and a stated length of
// 10^15 once had 9 GB read and thrown away before the refusal. The rest of the body is left
// unread, so the connection ends with the reply.
TEST(RemoteServiceHttp, BodiesOverTheLimitAreRefusedUnread) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  auto stated = quillbay::testing::post_past_limit_with_length(service.port(), "/quillbay/api/login",
                                                               kMaxBodyBytes);
  // The refusal of a body whose stated length passes kMaxBodyBytes is kept as the reference reply.
  // overflow_refusal_faults compares the other paths and overflow kinds against it, and an empty
  // string means no fault was found.
  ASSERT_TRUE(stated);
  EXPECT_EQ(stated->status, 413);
  EXPECT_EQ(json::parse(stated->body, nullptr, false).value("error", ""), "PAYLOAD_TOO_LARGE")
      << stated->body;
  EXPECT_EQ(
      quillbay::testing::overflow_refusal_faults(
          service.port(), {"/quillbay/api/login", "/quillbay/api/register", "/quillbay/api/nothing"},
          kMaxBodyBytes, {Overflow::chunked_body, Overflow::stated_length}, *stated),
      "");
  // The refusals left the service serving.
  Api api(service.port());
  // A plain request after all the refusals still gets its normal 401.
  expect_error(api.with_token("GET", "/api/me", std::string(64, 'a')), 401, "UNAUTHORIZED",
               "after refusals");
}

// A registration request body with a fixed valid password and the given address and code.
std::string registration_body(const std::string& email, const std::string& code) {
  return json({{"email", email}, {"password", "password1"}, {"referralCode", code}}).dump();
}

// A head with more header lines than a hundred, or more than 64 KiB of them, is refused as soon
// as it passes that, and nothing more of it is read: 256 MiB of header lines once took 392 MiB.
TEST(RemoteServiceHttp, HeadsPastTheirLimitsAreRefusedUnread) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  const int port = service.port();
  // The Origin line plus 101 filler lines pass the hundred-line limit. The reply must be 431, in
  // the error form, with "Connection: close".
  auto many = quillbay::testing::reply_to(
      port, quillbay::testing::json_post(
                port, "/quillbay/api/login", "",
                "Origin: " + std::string(kPage) + "\r\n" + quillbay::testing::filler_fields(101)));
  ASSERT_TRUE(many);
  EXPECT_EQ(many->status, 431);
  EXPECT_TRUE(json::parse(many->body, nullptr, false).contains("error")) << many->body;
  EXPECT_EQ(many->header("Connection"), "close");
  // The same reference reply is used to check the byte limit of 64 KiB of header lines.
  EXPECT_EQ(quillbay::testing::overflow_refusal_faults(port, {"/quillbay/api/login"}, 64 * 1024,
                                                       {Overflow::header_lines}, *many),
            "");
}

// A client may end its sending once its request is out (shutdown(SHUT_WR)) and wait for the
// reply: the registration is made and its reply sent.
TEST(RemoteServiceHttp, AClientThatHasEndedItsSendingGetsItsReply) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  const int port = service.port();
  // The connection stays open while finish_sending ends only its writing side. The reply is then
  // awaited for up to 60 seconds.
  quillbay::testing::HttpConnection connection(port);
  ASSERT_TRUE(connection.send(quillbay::testing::json_post(
      port, "/quillbay/api/register", registration_body("ed@example.com", service.referral_code()))));
  ASSERT_TRUE(connection.finish_sending());
  auto reply = connection.read_reply(std::chrono::seconds(60));
  ASSERT_TRUE(reply) << "no reply to a client that ended its sending";
  EXPECT_EQ(reply->status, 201) << reply->body;
}

// Another user of the machine reaches the loopback port as well; only the service's own user is
// served. The other user is played by a child that drops to uid 65534 (this test runs as root in
// CI): its registration goes unanswered and is not made, while the same request from this user is.
TEST(RemoteServiceHttp, ConnectionsOfAnotherUserAreClosedUnanswered) {
  // Dropping to another uid needs root, so the test is skipped for any other effective user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  const int port = service.port();
  const std::string request = quillbay::testing::json_post(
      port, "/quillbay/api/register", registration_body("oz@example.com", service.referral_code()),
      "Connection: close\r\n");
  // The child succeeds only if its request gets no reply at all. A reply that does come is printed
  // to stderr to show what was sent.
  EXPECT_TRUE(quillbay::testing::run_as_user(65534, [&] {
    const std::string reply = raw_request(port, request);
    if (!reply.empty()) std::fprintf(stderr, "answered to uid 65534: %s\n", reply.c_str());
    return reply.empty();
  }));
  const std::string own = raw_request(port, request);
  // The same address registering with 201 here also shows that the child's registration was not
  // made, since a second registration would get 409.
  EXPECT_EQ(own.substr(0, 12), "HTTP/1.1 201") << own;
}

TEST(RemoteServiceHttp, ChunkedBodiesUpToTheLimitAreRead) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  Api api(service.port());
  ASSERT_EQ(api.register_account("di@example.com", "password1", service.referral_code()).status, 201);
  const std::string login = json({{"email", "di@example.com"}, {"password", "password1"}}).dump();
  // Every accepted chunked upload of the log-in body must yield a token, and the helper must
  // report no faults.
  auto uploads = quillbay::testing::upload_chunked_around_limit(service.port(), "/quillbay/api/login",
                                                                login, kMaxBodyBytes, 200);
  EXPECT_EQ(uploads.faults, "");
  for (const auto& reply : uploads.accepted) {
    EXPECT_EQ(json::parse(reply.body, nullptr, false).value("token", "").size(), 64u) << reply.body;
  }
}

}  // namespace
}  // namespace quillbay::remote_service::testing
