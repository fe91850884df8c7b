// Both transfers hold their tunnel (in-flight count) from the lookup to the
// end, and their transfer registry entry from registration to the end; the
// registry's lock is taken only to add, remove or cancel.
#include "transfers.h"

#include <openssl/rand.h>

#include <cstring>

#include "address.h"
#include "hex.h"
#include "media_types.h"
#include "registries.h"
#include "relay.h"
#include "upload_file.h"
#include "wipe.h"

namespace pellix::tunnel {

namespace {

// Removes a transfer's registry entries on every way out.
struct Registration {
  FileKey key;
  bool upload = false;
  // Build this only after transfers().add() has returned true, or a refused duplicate would erase
  // the running transfer's entry. Both transfers declare it after the tunnel hold, so the entry
  // goes while the tunnel still counts as in use.
  ~Registration() {
    transfers().remove(key);
    if (upload) progress().remove(key);
  }
};

std::string randomBoundary() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return hexEncode(bytes);
}

constexpr std::size_t kDownloadPiece = 16384;

bool validName(const std::string& name) {
  // The name goes between quotes in multipartHead, where a quote of its own would end it early.
  // The size is in bytes, not characters.
  return !name.empty() && name.size() <= 255 && name.find_first_of("/\\\"") == std::string::npos &&
         freeOfControls(name) && name != "." && name != "..";
}

}  // namespace

TransferLimits& transferLimits() {
  static TransferLimits limits;
  return limits;
}

Download::~Download() { wipe(bytes); }

std::string multipartHead(const std::string& boundary, const std::string& name) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"" + name +
         "\"\r\nContent-Type: " + mediaTypeForName(name) + "\r\n\r\n";
}

std::string multipartTail(const std::string& boundary) { return "\r\n--" + boundary + "--\r\n"; }

Download receiveFile(const Call& call) {
  Download out;
  auto tunnel = tunnels().use(call.id);
  if (!tunnel) return out;  // 503
  out.status = 400;
  auto target = uploadTarget(call.url, (*tunnel)->origin);
  if (!target || call.token.empty() || call.authorization.empty() || call.limit < 1 || call.limit > kDownloadCap ||
      !safeHeaderValue(call.authorization))
    return out;

  auto scope = (*tunnel)->root->idleChild(transferLimits().downloadIdle);
  FileKey key{call.id, call.token};
  if (!transfers().add(key, [scope] { scope->cancel(); })) {
    out.status = 409;
    return out;
  }
  Registration registration{key};

  http::Request request;
  request.method = "GET";
  request.target = target->target();
  request.headers = {
      {"Authorization", call.authorization}, {"User-Agent", kUserAgent}, {"Accept-Encoding", "identity"}};
  std::unique_ptr<http::Response> response;
  try {
    response = (*tunnel)->client->send(request, scope);
  } catch (const http::Failure&) {
    out.status = 503;
    return out;
  }
  out.status = response->status();
  if (out.status != 200) return out;
  auto declared = response->declaredLength();
  if (declared && *declared > std::uint64_t(call.limit)) {
    out.status = 413;
    return out;
  }
  if (auto type = response->header("Content-Type")) out.mediaType = essence(*type);

  std::size_t limit = std::size_t(call.limit);
  out.bytes.reserve(declared ? std::size_t(*declared) : std::min<std::size_t>(limit, 1 << 20));
  // In pieces, so that every piece counts as progress against the idle limit.
  http::Response::Read read = http::Response::Read::more;
  while (read == http::Response::Read::more && out.bytes.size() <= limit) {
    read = response->read(out.bytes, std::min<std::size_t>(kDownloadPiece, limit + 1 - out.bytes.size()));
    scope->touch();
  }
  if (read == http::Response::Read::failed || scope->ended()) {
    wipe(out.bytes);
    out.status = 503;
  } else if (out.bytes.size() > limit) {
    wipe(out.bytes);
    out.status = 413;
  } else if (out.bytes.empty()) {
    out.status = 422;
  }
  return out;
}

Result sendFile(const Call& call) {
  // Arguments.
  if (call.id.empty() || call.token.empty() || call.authorization.empty() || !call.url.empty() ||
      !validName(call.name) || !UploadFile::absolute(call.path) || call.limit < 1 || call.limit > kUploadCap ||
      !safeHeaderValue(call.authorization))
    return Result::answer(400);

  auto tunnel = tunnels().use(call.id);
  if (!tunnel) return Result::failure("unavailable");

  // The file: a regular file of the stated size, the same one once opened.
  std::unique_ptr<UploadFile> file = UploadFile::open(call.path, std::uint64_t(call.limit));
  if (!file) return Result::answer(422);

  auto scope = (*tunnel)->root->idleChild(transferLimits().uploadIdle);
  FileKey key{call.id, call.token};
  if (!transfers().add(key, [scope] { scope->cancel(); })) return Result::answer(409);
  Registration registration{key, true};

  std::string boundary = randomBoundary();
  std::string head = multipartHead(boundary, call.name);
  std::string tail = multipartTail(boundary);
  std::uint64_t size = std::uint64_t(call.limit);
  auto sent = std::make_shared<std::atomic<std::int64_t>>(0);
  progress().put(key, sent);

  // Head, then the file (never more than its examined size), then the tail.
  std::size_t headAt = 0, tailAt = 0;
  std::uint64_t fileLeft = size;
  bool fileFailed = false;
  http::Request request;
  request.method = "POST";
  request.target = "/api/v1/user_uploads";
  request.length = head.size() + size + tail.size();
  request.headers = {{"Authorization", call.authorization},
                     {"Content-Type", "multipart/form-data; boundary=" + boundary},
                     {"User-Agent", kUserAgent},
                     {"Accept", "application/json"}};
  request.source = [&](char* out, std::size_t room) -> std::size_t {
    scope->touch();  // the previous piece has left
    if (headAt < head.size()) {
      std::size_t n = std::min(room, head.size() - headAt);
      std::memcpy(out, head.data() + headAt, n);
      headAt += n;
      return n;
    }
    if (fileLeft) {
      std::size_t n = file->read(out, std::min<std::uint64_t>(room, fileLeft));
      if (n == 0) {
        fileFailed = true;
        return 0;
      }
      fileLeft -= std::uint64_t(n);
      sent->fetch_add(std::int64_t(n));
      return n;
    }
    std::size_t n = std::min(room, tail.size() - tailAt);
    std::memcpy(out, tail.data() + tailAt, n);
    tailAt += n;
    return n;
  };

  std::unique_ptr<http::Response> response;
  try {
    response = (*tunnel)->client->send(request, scope);
  } catch (const http::Failure&) {
    return Result::failure("unavailable");
  }
  if (response->status() != 200) return Result::answer(response->status());
  std::string body;
  if (response->read(body, kUploadAnswerCap + 1) == http::Response::Read::failed || body.size() > kUploadAnswerCap ||
      !validJson(body) || fileFailed || fileLeft != 0 || std::uint64_t(sent->load()) != size || scope->ended()) {
    wipe(body);
    return Result::failure("unavailable");
  }
  return Result::answer(200, std::move(body));
}

Result uploadProgress(const Call& call) {
  // Reads 0 alike for an upload that is unknown, finished or has sent nothing yet.
  return Result::answer(200, "{\"sent\":" + std::to_string(progress().sent({call.id, call.token})) + "}");
}

// Answers with an empty Result whether or not a transfer ran under the key; the transfer's own
// thread of control removes its entry.
Result cancelFile(const Call& call) {
  transfers().cancel({call.id, call.token});
  return {};
}

}  // namespace pellix::tunnel
