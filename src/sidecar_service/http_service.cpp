/*
 * Installs the HTTP routes over a shared ServiceContext and implements them. Every request first
 * passes a pre-routing check of its Host and Origin headers; a route then parses a JSON body or
 * query parameter, checks paths through path_checks, and calls the recorder, the decoder or the
 * transcriber. Every error leaves as a JSON object with one detail member and the ApiError's
 * status. Audio files are streamed from an open descriptor, whole or as one byte range.
 */
#include "sidecar_service/http_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/os_error.hpp"
#include "base/result.hpp"
#include "files/files.hpp"
#include "http_server/server.hpp"
#include "sidecar_service/audio_decoder.hpp"
#include "sidecar_service/path_checks.hpp"
#include "text/json_writer.hpp"

namespace quillbay::sidecar_service {
namespace {

using quillbay::text::append_json_number;
using quillbay::text::append_json_string;

void send_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

// Builds {"detail":...} by hand; append_json_string quotes and escapes the detail text.
void send_error(httplib::Response& res, const ApiError& error) {
  std::string body = "{\"detail\":";
  append_json_string(body, error.detail);
  body += '}';
  send_json(res, error.status, body);
}

// Lowers ASCII letters only and leaves every other byte as it is, so the Host comparison ignores
// case.
std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Only this machine's loopback names with our port: a page elsewhere that rebinds a host name
// of its own to 127.0.0.1 still sends its own name and is turned away.
bool host_allowed(const httplib::Request& req, int port) {
  if (req.get_header_value_count("Host") != 1) return false;
  const std::string host = lower_ascii(req.get_header_value("Host"));
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool origin_allowed(const httplib::Request& req) {
  std::size_t count = req.get_header_value_count("Origin");
  // No Origin header at all is let through, for clients that are not browsers; a single Origin
  // must equal the page's exactly, and two or more are refused.
  if (count == 0) return true;
  return count == 1 && req.get_header_value("Origin") == kPageOrigin;
}

// The body of a JSON POST; an empty body counts as an empty object.
Result<nlohmann::json, ApiError> json_body(const httplib::Request& req) {
  // A body of whitespace only counts as empty too.
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return nlohmann::json::object();
  // Parsing with exceptions off: malformed text yields a discarded value instead of throwing.
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return std::unexpected(ApiError{400, "Invalid JSON body"});
  if (!body.is_object()) return std::unexpected(ApiError{400, "The request body must be a JSON object"});
  return body;
}

// A text member of the body; absent, null or empty all mean "not given".
Result<std::string, ApiError> text_member(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null())
    return std::unexpected(ApiError{400, std::string(key) + " is required"});
  if (!it->is_string()) return std::unexpected(ApiError{400, std::string(key) + " must be a text"});
  std::string value = it->get<std::string>();
  // An empty string is treated like an absent member, so both give the same "is required" error.
  if (value.empty()) return std::unexpected(ApiError{400, std::string(key) + " is required"});
  return value;
}

// The audio file named by member `key` of a JSON POST body, checked.
Result<std::string, ApiError> audio_path_from_body(const httplib::Request& req, const char* key) {
  auto body = json_body(req);
  if (!body) return std::unexpected(body.error());
  auto path = text_member(*body, key);
  // `path` already holds the ApiError, so it is returned as it is.
  if (!path) return path;
  // The file kind is only checked here; serve_file uses it for the content type.
  if (auto kind = check_audio_file(*path, key); !kind) return std::unexpected(kind.error());
  return path;
}

std::string duration_reply(double seconds) {
  std::string body = "{\"durationSeconds\":";
  append_json_number(body, seconds);
  body += '}';
  return body;
}

void start_recording(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  auto body = json_body(req);
  if (!body) return send_error(res, body.error());
  auto folder = text_member(*body, "sessionDir");
  if (!folder) return send_error(res, folder.error());
  if (auto ok = check_folder(*folder, "sessionDir"); !ok) return send_error(res, ok.error());
  // The recorder picks the file inside the checked folder and returns its path, which the reply
  // carries.
  auto file = ctx.recorder.start(*folder);
  if (!file) return send_error(res, file.error());
  std::string reply = "{\"status\":\"recording\",\"path\":";
  append_json_string(reply, file->string());
  reply += '}';
  send_json(res, 200, reply);
}

// Sends `length` bytes of the open file from `begin` on, read as the reply goes out.
void send_file_part(httplib::Response& res, const std::shared_ptr<files::Fd>& file, std::size_t begin,
                    std::size_t length, const std::string& type) {
  // The provider is called repeatedly with the offset already sent; each call reads at most 64 KiB
  // at begin plus that offset with pread, so no file position is shared between calls.
  res.set_content_provider(
      length, type, [file, begin](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
        char buffer[64 * 1024];
        std::size_t n = want < sizeof buffer ? want : sizeof buffer;
        ssize_t got = ::pread(file->get(), buffer, n, static_cast<off_t>(begin + offset));
        if (got <= 0) return false;  // the file shrank while being sent: end the reply
        // A failed write, such as to a client that went away, also ends the reply.
        return sink.write(buffer, static_cast<std::size_t>(got));
      });
}

void serve_file(const httplib::Request& req, httplib::Response& res) {
  // Exactly one path parameter is required; none or several is a 400.
  if (req.get_param_value_count("path") != 1) {
    return send_error(res, ApiError{400, "path is required"});
  }
  const std::string path = req.get_param_value("path");
  auto kind = check_audio_file(path, "path");
  if (!kind) return send_error(res, kind.error());

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return send_error(res, ApiError{403, "Cannot read " + path + ": " + base::os_error_text(errno)});
  }
  // The descriptor lives as long as the reply is being sent, which may outlast this handler.
  auto file = std::make_shared<files::Fd>(fd);
  struct stat st {};
  // fstat on the open descriptor checks the very file that will be sent, not the path a second
  // time.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return send_error(res, ApiError{403, "Cannot read " + path});
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  res.set_header("Accept-Ranges", "bytes");
  const std::string type(content_type_of(*kind));

  // One byte range is served as asked (the audio element seeks with these); a list of ranges
  // is answered with the whole file, as HTTP allows. (A Range header that does not parse never
  // gets here: the server library answers it with 416 itself. No other reply is cut to ranges:
  // see http_server::Server.)
  httplib::Ranges ranges;
  // Only a header that parses into exactly one range takes this branch; a list of ranges falls
  // through to the whole file.
  if (req.has_header("Range") && http_server::parse_byte_ranges(req.get_header_value("Range"), ranges) &&
      ranges.size() == 1) {
    // A negative bound is one left out: first < 0 means a suffix range of the last `last` bytes.
    auto [first, last] = ranges.front();
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last byte
    // An empty file satisfies no range.
    bool satisfiable = size > 0;
    if (first >= 0) {
      begin = static_cast<std::size_t>(first);
      // For a 1000-byte file, bytes=100-199 gives begin 100 and end 200; bytes=900- and
      // bytes=900-5000 both give end 1000.
      end = last < 0 ? size : std::min(size, static_cast<std::size_t>(last) + 1);
      satisfiable = satisfiable && begin < size;
    } else {
      // For a 1000-byte file, bytes=-300 gives begin 700; a suffix longer than the file serves it
      // whole, and bytes=-0 is not satisfiable.
      const std::size_t suffix = std::min(size, static_cast<std::size_t>(last));
      begin = size - suffix;
      end = size;
      satisfiable = satisfiable && suffix > 0;
    }
    if (!satisfiable) {
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return send_error(res, ApiError{416, "Requested range not satisfiable"});
    }
    res.status = 206;
    // Content-Range names its last byte inclusively, hence end - 1.
    res.set_header("Content-Range", "bytes " + std::to_string(begin) + "-" + std::to_string(end - 1) +
                                        "/" + std::to_string(size));
    return send_file_part(res, file, begin, end - begin, type);
  }
  // An empty file gets an empty body directly, with no content provider.
  if (size == 0) {
    res.set_content("", type);
    return;
  }
  send_file_part(res, file, 0, size, type);
}

}  // namespace

void install_routes(http_server::Server& server, ServiceContext& ctx) {
  // Request bodies over 1 MiB (1 << 20 bytes) are refused; the error handler gives that reply a
  // 413 detail.
  server.set_payload_max_length(1 << 20);
  // Every reply grants the page's origin, errors included, so the page can read their detail.
  server.set_default_headers({{"Access-Control-Allow-Origin", std::string(kPageOrigin)}});

  // Runs before every route, OPTIONS included, so even a preflight from a wrong host or origin
  // gets a 403. The port is read atomically because it is stored only after the routes are
  // installed.
  server.set_pre_routing_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req, ctx.port.load())) {
      send_error(res, ApiError{403, "Forbidden: this service answers only to 127.0.0.1 and localhost"});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!origin_allowed(req)) {
      send_error(res, ApiError{403, "Forbidden: origin not allowed"});
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Answers the preflight for any path; the allowed origin comes from the default headers.
  server.Options(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "POST, GET");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
  });

  server.Post("/recording/start", [&ctx](const httplib::Request& req, httplib::Response& res) {
    start_recording(ctx, req, res);
  });
  server.Post("/recording/pause", [&ctx](const httplib::Request&, httplib::Response& res) {
    auto ok = ctx.recorder.pause();
    if (!ok) return send_error(res, ok.error());
    send_json(res, 200, "{\"status\":\"paused\"}");
  });
  server.Post("/recording/resume", [&ctx](const httplib::Request&, httplib::Response& res) {
    auto ok = ctx.recorder.resume();
    if (!ok) return send_error(res, ok.error());
    send_json(res, 200, "{\"status\":\"recording\"}");
  });
  server.Post("/recording/stop", [&ctx](const httplib::Request&, httplib::Response& res) {
    // stop returns the recorded length in seconds, replied as durationSeconds.
    auto seconds = ctx.recorder.stop();
    if (!seconds) return send_error(res, seconds.error());
    send_json(res, 200, duration_reply(*seconds));
  });
  server.Get("/recording/level", [&ctx](const httplib::Request&, httplib::Response& res) {
    std::string body = "{\"level\":";
    append_json_number(body, ctx.recorder.level());
    body += '}';
    send_json(res, 200, body);
  });

  server.Post("/audio/duration", [](const httplib::Request& req, httplib::Response& res) {
    auto path = audio_path_from_body(req, "wavPath");
    if (!path) return send_error(res, path.error());
    auto seconds = audio_duration(*path);
    if (!seconds) return send_error(res, seconds.error());
    send_json(res, 200, duration_reply(*seconds));
  });
  server.Get("/audio/file",
             [](const httplib::Request& req, httplib::Response& res) { serve_file(req, res); });

  // The length is measured first, so a file whose length cannot be read is refused before the
  // transcriber runs, and the reply carries both text and length.
  server.Post("/transcribe", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto path = audio_path_from_body(req, "wavPath");
    if (!path) return send_error(res, path.error());
    auto seconds = audio_duration(*path);
    if (!seconds) return send_error(res, seconds.error());
    auto text = ctx.transcriber.transcribe(*path);
    if (!text) return send_error(res, text.error());
    std::string body = "{\"text\":";
    append_json_string(body, *text);
    body += ",\"durationSeconds\":";
    append_json_number(body, *seconds);
    body += '}';
    send_json(res, 200, body);
  });

  // Replies that carry no detail of their own (an unknown path, a malformed request) get one.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A reply that already has a body, such as one from send_error, is left as it is; only empty
    // replies get a generic detail.
    if (!res.body.empty()) return;
    switch (res.status) {
      case 404: send_error(res, ApiError{404, "Not found"}); break;
      case 413: send_error(res, ApiError{413, "Request body too large"}); break;
      // Any other empty error status, e.g. a 400 from a malformed request, is called "Bad request"
      // but keeps its own status.
      default: send_error(res, ApiError{res.status, "Bad request"}); break;
    }
  });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr& ep) {
        std::string what = "Internal error";
        try {
          // A null exception pointer or a non-standard exception leaves just "Internal error"; a
          // std::exception adds its what() text.
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what += std::string(": ") + e.what();
        } catch (...) {
        }
        send_error(res, ApiError{500, what});
      });
}

}  // namespace quillbay::sidecar_service
