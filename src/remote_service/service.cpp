/*
 * Connects an HTTP server to one AccountStore held by reference, which therefore must outlive the
 * server. A pre-routing handler refuses foreign origins and answers preflights before any route
 * runs; routes parse JSON bodies, call the store or the analysis and write replies from field
 * tables; a post-routing handler adds the CORS headers. Error and exception handlers give failures
 * without a body the same {"error", "message"} shape, so the page reads every refusal alike.
 */
#include "remote_service/service.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "http_server/server.hpp"
#include "remote_service/account_store.hpp"
#include "remote_service/analysis.hpp"
#include "text/json_writer.hpp"

namespace quillbay::remote_service {
namespace {

using text::append_json_string;
using text::field;
using text::json_object;

constexpr const char* kJson = "application/json";

// The reply bodies, each written from its table: a refusal, the account of /api/me and
// /api/register, and the analysis of /api/analyze.
struct ErrorReply {
  // Left out of error_reply_fields, so only the code and message reach the body.
  int status;  // the HTTP status, not part of the body
  std::string_view code;
  std::string_view message;
};
constexpr auto error_reply_fields =
    text::field_table(field("error", &ErrorReply::code), field("message", &ErrorReply::message));
constexpr auto account_fields = text::field_table(field("email", &AccountInfo::email),
                                                  field("referralCode", &AccountInfo::referral_code));
constexpr auto analysis_fields =
    text::field_table(field("recap", &Analysis::recap), field("problems", &Analysis::problems),
                      field("exercises", &Analysis::exercises), field("model", &Analysis::model));
// Adding a member to AccountInfo or Analysis without a field in its table stops the build.
static_assert(account_fields.covers_every_member() && analysis_fields.covers_every_member());

void send_error(httplib::Response& res, const ErrorReply& reply) {
  res.status = reply.status;
  res.set_content(json_object<error_reply_fields>(reply), kJson);
}

void send_error(httplib::Response& res, int status, std::string_view code, std::string_view message) {
  send_error(res, ErrorReply{status, code, message});
}

// Storage falls through to the 500 reply below.
ErrorReply reply_for(AccountError error) {
  switch (error) {
    case AccountError::ReferralCodeRequired:
      return {400, "REFERRAL_CODE_REQUIRED", "A referral code is required to register."};
    case AccountError::InvalidReferralCode:
      return {400, "INVALID_REFERRAL_CODE", "That referral code isn't valid."};
    case AccountError::EmailTaken:
      return {409, "EMAIL_TAKEN", "An account with that email already exists."};
    case AccountError::PasswordTooShort:
      return {400, "PASSWORD_TOO_SHORT", "Password must be at least 8 characters."};
    case AccountError::InvalidEmail:
      return {400, "INVALID_EMAIL", "Please enter a valid email address."};
    case AccountError::InvalidCredentials:
      return {401, "INVALID_CREDENTIALS", "Incorrect email or password."};
    case AccountError::Storage: break;
  }
  return {500, "STORAGE_ERROR", "The account data could not be saved."};
}

// The storage reason goes only to the log; the client gets the generic message.
void send_account_error(httplib::Response& res, const AccountStore& store, AccountError error) {
  if (error == AccountError::Storage)
    std::fprintf(stderr, "remote_service: %s\n", store.last_storage_error().c_str());
  send_error(res, reply_for(error));
}

void send_unauthorized(httplib::Response& res) {
  res.set_header("WWW-Authenticate", "Bearer");
  send_error(res, 401, "UNAUTHORIZED", "Not signed in, or the sign-in has ended. Please log in again.");
}

// The body as a JSON object, or nothing (then a 400 reply has been set).
std::optional<nlohmann::json> body_object(const httplib::Request& req, httplib::Response& res) {
  // The third argument turns off exceptions, so malformed JSON yields a discarded value rather
  // than a throw; arrays and scalars are refused as well.
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    send_error(res, 400, "INVALID_REQUEST", "The request body must be a JSON object.");
    return std::nullopt;
  }
  return body;
}

// A text member; absent, null and non-text members read as empty.
std::string text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // Missing fields thus reach the store as empty texts and fail its own checks.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The scheme matches in any case and blanks around the token are trimmed: "BEARER  abc " gives
// "abc". A header no longer than "bearer " or with blanks only after it gives an empty text.
std::string bearer_token(const httplib::Request& req) {
  std::string header = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "bearer ";
  if (header.size() <= scheme.size()) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) return {};
  std::size_t begin = header.find_first_not_of(' ', scheme.size());
  std::size_t end = header.find_last_not_of(' ');
  return begin == std::string::npos ? std::string() : header.substr(begin, end + 1 - begin);
}

std::string route(std::string_view path) { return std::string(kPathPrefix) + std::string(path); }

}  // namespace

void install_service(http_server::Server& server, AccountStore& store) {
  // Larger bodies get status 413 from the library, which the error handler turns into JSON.
  server.set_payload_max_length(kMaxBodyBytes);
  // The library's default adds SO_REUSEPORT, which lets a second service bind the same port
  // and take half of the requests with other accounts. SO_REUSEADDR alone still allows a quick
  // restart over connections in TIME_WAIT.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // Requests without an Origin header pass; one that is present must equal kPageOrigin exactly.
    if (req.has_header("Origin") && req.get_header_value("Origin") != kPageOrigin) {
      send_error(res, 403, "ORIGIN_NOT_ALLOWED", "Requests from this origin are not allowed.");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Preflights are answered here, so no route has to handle OPTIONS.
    if (req.method == "OPTIONS") {
      // Preflight: the page sends JSON bodies (Content-Type) and bearer tokens; a wildcard
      // would not cover Authorization, so both are named.
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
      res.set_header("Access-Control-Max-Age", "600");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Runs for every reply, errors included, so the page can read refusals too.
  server.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Origin") == kPageOrigin)
      res.set_header("Access-Control-Allow-Origin", std::string(kPageOrigin));
    // Set on every reply so caches keep replies to different origins apart.
    res.set_header("Vary", "Origin");
  });

  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // A body means a route or handler already wrote its own reply, such as a 401, which is
        // kept.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        switch (res.status) {
          case 404: send_error(res, 404, "NOT_FOUND", "There is no such endpoint."); break;
          case 413: send_error(res, 413, "PAYLOAD_TOO_LARGE", "The request body is too large."); break;
          case 500: send_error(res, 500, "INTERNAL_ERROR", "The service failed."); break;
          default: send_error(res, res.status, "INVALID_REQUEST", "The request could not be handled.");
        }
        return httplib::Server::HandlerResponse::Handled;
      }));

  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr& error) {
        try {
          // Rethrowing is the way to reach the exception's text.
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "remote_service: %s\n", e.what());
        } catch (...) {
          std::fputs("remote_service: unknown failure\n", stderr);
        }
        send_error(res, 500, "INTERNAL_ERROR", "The service failed.");
      });

  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "remote_service: %s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
  });

  server.Post(route("/api/register"), [&store](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    auto account = store.register_account(text_member(*body, "email"), text_member(*body, "password"),
                                          text_member(*body, "referralCode"));
    if (!account) return send_account_error(res, store, account.error());
    // 201 because registering makes a new account.
    res.status = 201;
    res.set_content(json_object<account_fields>(*account), kJson);
  });

  server.Post(route("/api/login"), [&store](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    // The device fingerprint is accepted and not kept: the stand-in has no use for it.
    auto token = store.log_in(text_member(*body, "email"), text_member(*body, "password"));
    if (!token) return send_account_error(res, store, token.error());
    std::string out = "{\"token\":";
    // append_json_string adds the quotes and escaping that the token needs inside JSON.
    append_json_string(out, *token);
    out += "}";
    res.set_content(out, kJson);
  });

  server.Get(route("/api/me"), [&store](const httplib::Request& req, httplib::Response& res) {
    // An absent or non-Bearer header passes an empty text to the store.
    auto account = store.account_for_token(bearer_token(req));
    if (!account) return send_unauthorized(res);
    res.set_content(json_object<account_fields>(*account), kJson);
  });

  server.Post(route("/api/logout"), [&store](const httplib::Request& req, httplib::Response& res) {
    auto revoked = store.log_out(bearer_token(req));
    // An error is a failed save; false means the token was not known and gets the sign-in refusal.
    if (!revoked) return send_account_error(res, store, revoked.error());
    if (!*revoked) return send_unauthorized(res);
    res.set_content("{\"ok\":true}", kJson);
  });

  server.Post(route("/api/analyze"), [&store](const httplib::Request& req, httplib::Response& res) {
    // Sign-in is checked before the body, so a caller without a token gets 401 whatever they send.
    if (!store.account_for_token(bearer_token(req))) return send_unauthorized(res);
    auto body = body_object(req, res);
    if (!body) return;
    auto transcript = body->find("transcriptText");
    if (transcript == body->end() || !transcript->is_string())
      return send_error(res, 400, "INVALID_REQUEST", "transcriptText must be a text.");
    // sessionId is optional and only its type is checked; its value is not used.
    if (auto session = body->find("sessionId"); session != body->end() && !session->is_string())
      return send_error(res, 400, "INVALID_REQUEST", "sessionId must be a text.");

    // get_ref reads the text in place without copying it.
    const Analysis analysis = analyze_transcript(transcript->get_ref<const std::string&>());
    res.set_content(json_object<analysis_fields>(analysis), kJson);
  });
}

}  // namespace quillbay::remote_service
