#include "relay.h"

#include "allowlist.h"
#include "base64.h"
#include "media_types.h"
#include "wipe.h"

namespace pellix::tunnel {

namespace {

constexpr std::string_view kPushPrefix = "/api/v1/pellix/push/";
constexpr std::string_view kApiPrefix = "/api/v1/";

// A form field may carry any text but NUL and control characters other
// than tab and line breaks; its name no control character at all.
bool safeFormValue(std::string_view value) {
  for (char ch : value) {
    // Bytes from 0x80 up pass, so UTF-8 text goes through; without the cast a signed char would
    // make them negative and fail the test.
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
  }
  return true;
}

Result imageAnswer(http::Response& response) {
  if (response.status() != 200) return Result::answer(404);
  WipedString bytes;
  if (response.read(bytes.text, kImageCap + 1) == http::Response::Read::failed || bytes.text.size() > kImageCap)
    return Result::answer(413);
  if (sniffImage(bytes.text).empty()) return Result::answer(415);
  return Result::answer(200, "{\"image\":\"" + base64Encode(bytes.text) + "\",\"result\":\"success\"}");
}

Result jsonAnswer(http::Response& response) {
  int status = response.status();
  if (status >= 300 && status <= 399) return Result::failure("realmMismatch");
  std::string body;
  body.reserve(16384);
  if (response.read(body, kJsonCap + 1) == http::Response::Read::failed || body.size() > kJsonCap) {
    wipe(body);
    return Result::failure("unavailable");
  }
  if (!validJson(body)) {
    wipe(body);
    // A 200 must carry JSON, but another status is worth passing on without it: a 404 with an HTML
    // page becomes a 404 with {}.
    if (status == 200) return Result::failure("malformed");
    body = "{}";
  }
  return Result::answer(status, std::move(body));
}

}  // namespace

bool safeHeaderValue(std::string_view value) {
  // Bytes from 0x80 up fail either way: a signed char makes them negative, an unsigned one puts
  // them above 0x7e. CR and LF fail too, so a value cannot start a header line of its own.
  for (char c : value)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

std::string formBody(const std::map<std::string, std::string>& form) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  auto escape = [&](std::string_view text) {
    for (char ch : text) {
      auto c = static_cast<unsigned char>(ch);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == '~') {
        out += char(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  };
  for (auto& [key, value] : form) {
    if (!out.empty()) out += '&';
    escape(key);
    out += '=';
    escape(value);
  }
  return out;
}

std::string transportWord(const http::Failure& failure) {
  const std::string& w = failure.word;
  if (w == "certificate" || w == "route" || w == "dns" || w == "realmMismatch") return w;
  return "unavailable";
}

Clock::duration sendLimit(const Tunnel& tunnel, const Call& call) {
  std::string poll = tunnel.origin.text + "/api/v1/events?";
  if (call.method == "GET" && call.url.compare(0, poll.size(), poll) == 0) return std::chrono::seconds(115);
  return std::chrono::seconds(18);
}

Result relay(Tunnel& tunnel, const std::shared_ptr<Scope>& scope, const Call& call) {
  // The address and the path; what is checked here is what is sent.
  auto target = requestTarget(call.url, tunnel.origin);
  if (!target) return Result::failure("realmMismatch");
  const std::string& path = target->path;
  if (path.compare(0, kPushPrefix.size(), kPushPrefix) == 0 && target->hasQuery)
    return Result::failure("realmMismatch");
  bool image = call.method == "GET" && isImagePath(path);
  if (!image && (path.compare(0, kApiPrefix.size(), kApiPrefix) != 0 ||
                 !allowed(std::string_view(path).substr(kApiPrefix.size()), call.method)))
    return Result::failure("realmMismatch");

  if (!safeHeaderValue(call.authorization)) return Result::failure("malformed");
  for (auto& [key, value] : call.form)
    if (!safeFormValue(key) || key.find_first_of("\t\r\n") != std::string::npos || !safeFormValue(value))
      return Result::failure("malformed");

  http::Request request;
  request.method = call.method;
  request.target = target->target();
  request.body = formBody(call.form);
  request.headers.push_back({"Accept", image ? "image/png,image/jpeg,image/webp,image/gif" : "application/json"});
  request.headers.push_back({"User-Agent", kUserAgent});
  if (call.method == "POST" || call.method == "PATCH" || (call.method == "DELETE" && !call.form.empty()))
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"});
  if (!call.authorization.empty()) request.headers.push_back({"Authorization", call.authorization});

  std::unique_ptr<http::Response> response;
  try {
    response = tunnel.client->send(request, scope);
  } catch (const http::Failure& failure) {
    return Result::failure(transportWord(failure));
  }
  return image ? imageAnswer(*response) : jsonAnswer(*response);
}

}  // namespace pellix::tunnel
