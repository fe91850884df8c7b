// The three exports. Each copies the request, works on the copy, wipes it,
// and turns any internal fault into "unavailable" (a download into 503).
#include "pellixawg.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dispatch.h"
#include "records.h"
#include "transfers.h"
#include "wipe.h"

namespace pellix::tunnel {
namespace {

// Returned buffers carry their size in front, so PellixFree can wipe them.
constexpr std::size_t kPrefix = 16;

// Returns the address just past the prefix, and the stored size leaves the prefix out. Such a
// pointer must go back through PellixFree, never plain free().
void* allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + size));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  return block + kPrefix;
}

char* copyText(const std::string& text) {
  auto* out = static_cast<char*>(allocate(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// Started by the first call; later calls wait for it.
void startUp() {
  static std::once_flag once;
  std::call_once(once,
                 [] { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });
}

// A null request is decoded as empty text. Both a request that can't be decoded and a result that
// can't be encoded answer "malformed".
std::string reply(const char* request) {
  WipedString text(request ? request : "");
  auto call = decodeCall(text.text);
  if (!call) return "{\"error\":\"malformed\"}";
  Result result = dispatch(*call);
  // An error travels alone: status and body are cleared so that no partial answer goes out with
  // it.
  if (!result.error.empty()) {
    result.status = 0;
    wipe(result.body);
  }
  auto encoded = encodeResult(result);
  return encoded ? std::move(*encoded) : std::string("{\"error\":\"malformed\"}");
}

}  // namespace
}  // namespace pellix::tunnel

using namespace pellix::tunnel;

// The catch-all keeps exceptions from crossing the C boundary. The caller owns the returned text,
// which is null when memory runs out.
extern "C" char* PellixCall(const char* request) {
  try {
    startUp();
    WipedString out(reply(request));
    return copyText(out.text);
  } catch (...) {
    return copyText("{\"error\":\"unavailable\"}");
  }
}

extern "C" uint8_t* PellixDownload(const char* request, int32_t* length, int32_t* status, char* mediaType) {
  if (!status) return nullptr;
  try {
    startUp();
    if (!length || !mediaType) {
      *status = 503;
      return nullptr;
    }
    std::optional<Call> call;
    {
      WipedString text(request ? request : "");
      call = decodeCall(text.text);
    }
    if (!call) {
      *status = 400;
      return nullptr;
    }
    Download download = receiveFile(*call);
    if (download.status != 200) {
      *status = download.status;
      return nullptr;
    }
    if (download.mediaType.size() > 126) {
      *status = 415;
      return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(allocate(download.bytes.size()));
    if (!bytes) {
      *status = 503;
      return nullptr;
    }
    std::memcpy(bytes, download.bytes.data(), download.bytes.size());
    std::memcpy(mediaType, download.mediaType.c_str(), download.mediaType.size() + 1);
    *length = int32_t(download.bytes.size());
    *status = 200;
    return bytes;
  } catch (...) {
    *status = 503;
    return nullptr;
  }
}

// Takes pointers from PellixCall and PellixDownload, or null.
extern "C" void PellixFree(void* buffer) {
  if (!buffer) return;
  auto* block = static_cast<unsigned char*>(buffer) - kPrefix;
  std::size_t size;
  // The size must be read before the wipe, which covers the prefix as well.
  std::memcpy(&size, block, sizeof size);
  OPENSSL_cleanse(block, kPrefix + size);
  std::free(block);
}
