/*
 * Asks the sidecar for an audio file's length over one fresh HTTP connection and sorts each way
 * the request can fail into refused or unanswered. A reply outside 2xx is refused, with the
 * sidecar's detail text when the body has one. No reply at all, or a 2xx reply without a numeric
 * durationSeconds, is unanswered.
 */
#include "sidecar_supervisor/audio_length.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "text/json_writer.hpp"

namespace quillbay::sidecar_supervisor {

namespace {

AudioLengthFailure unanswered(std::string detail) {
  return {AudioLengthFailure::Kind::unanswered, std::move(detail)};
}

}  // namespace

Result<double, AudioLengthFailure> sidecar_audio_length(std::uint16_t port, const std::string& path,
                                                        std::chrono::seconds timeout) {
  // The sidecar admits this machine's loopback name with its port as the Host, which the client
  // sends; it sends no Origin, which the sidecar leaves to the page.
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_write_timeout(std::chrono::seconds(5));
  client.set_read_timeout(timeout);
  // One request per client, so no connection stays open after the call.
  client.set_keep_alive(false);
  // append_json_string escapes quotes and backslashes in the path, so the body stays one valid
  // JSON object for any path.
  std::string body = "{\"wavPath\":";
  text::append_json_string(body, path);
  body += '}';
  const httplib::Result reply = client.Post("/audio/duration", body, "application/json");
  if (!reply) return std::unexpected(unanswered(httplib::to_string(reply.error())));
  // Parsed without exceptions: a body that is not JSON gives a discarded value, on which find()
  // returns end(), so the code falls back to the status text or to unanswered.
  const nlohmann::json answer = nlohmann::json::parse(reply->body, nullptr, false);
  if (reply->status < 200 || reply->status > 299) {
    const auto detail = answer.find("detail");
    return std::unexpected(AudioLengthFailure{AudioLengthFailure::Kind::refused,
                                              detail != answer.end() && detail->is_string()
                                                  ? detail->get<std::string>()
                                                  : "status " + std::to_string(reply->status)});
  }
  const auto seconds = answer.find("durationSeconds");
  if (seconds == answer.end() || !seconds->is_number())
    return std::unexpected(unanswered("a reply without a length"));
  return seconds->get<double>();
}

}  // namespace quillbay::sidecar_supervisor
