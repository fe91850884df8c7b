// The relay's reading of a server's answer: status line, headers (over-long
// ones too), fixed, chunked and open-ended bodies, gzip, the JSON and image
// checks. The client's connection is a stream in memory that hands out the
// input's bytes; its TLS layer is a pass-through (memory_tls.cpp), so each
// input costs a parse, not a handshake.
//
// Input: one setup byte, then the raw answer.
//   bit 0: an image request (else a JSON one)
//   bits 1-3: the answer is read in pieces of 2^n bytes (7: at once)
//   bit 4: the answer ends in a broken read (a cut connection) instead of
//          a clean close
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "relay.h"

namespace {

using namespace pellix::tunnel;

constexpr const char* kHost = "chat.pellix.test";

// Takes whatever the client writes; reads return the answer piece by piece,
// then the end (0) or a failure.
class MemoryStream final : public http::ByteStream {
 public:
  MemoryStream(std::string_view answer, std::size_t piece, bool cut) : _answer(answer), _piece(piece), _cut(cut) {}
  std::size_t readSome(void* data, std::size_t size, std::error_code& ec) override {
    if (_aborted || (_at == _answer.size() && _cut)) {
      ec = std::make_error_code(std::errc::connection_reset);
      return 0;
    }
    std::size_t n = std::min({size, _piece, _answer.size() - _at});
    std::memcpy(data, _answer.data() + _at, n);
    _at += n;
    return n;
  }
  std::size_t writeSome(const void*, std::size_t size, std::error_code& ec) override {
    if (_aborted) {
      ec = std::make_error_code(std::errc::connection_aborted);
      return 0;
    }
    return size;
  }
  void abort() override { _aborted = true; }

 private:
  std::string_view _answer;
  std::size_t _piece;
  bool _cut;
  std::size_t _at = 0;
  bool _aborted = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  bool image = data[0] & 1;
  int shift = (data[0] >> 1) & 7;
  std::size_t piece = shift == 7 ? std::size_t(1) << 30 : std::size_t(1) << shift;
  bool cut = data[0] & 0x10;
  std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);

  Result result;
  {
    Tunnel tunnel;
    tunnel.origin = *parseOrigin(std::string("https://") + kHost);
    http::ClientConfig config;
    config.host = kHost;
    config.tls = http::TlsConfig::system();
    // Keeps the timer queue short: each reusable connection schedules a prune.
    config.idleLimit = std::chrono::milliseconds(1);
    bool dialled = false;
    config.dial = [&](const std::string&, std::uint16_t, const std::shared_ptr<Scope>&) {
      if (dialled) throw http::Failure("unavailable");  // one connection per input
      dialled = true;
      return std::make_shared<MemoryStream>(answer, piece, cut);
    };
    tunnel.client = http::Client::make(std::move(config));
    Call call;
    call.method = "GET";
    call.url = tunnel.origin.text + (image ? "/user_avatars/2/avatar.png" : "/api/v1/users/me");
    result = relay(tunnel, tunnel.root->child(std::chrono::seconds(10)), call);
    tunnel.client->closeIdle();
  }

  // One failure word, or an answer with a status (not judged here: Beast
  // takes any three digits) and a JSON body.
  if (!result.error.empty()) {
    const std::string& w = result.error;
    if (w != "unavailable" && w != "malformed" && w != "realmMismatch") std::abort();
  } else if (image) {
    bool known = result.status == 200 || result.status == 404 || result.status == 413 || result.status == 415;
    if (!known || (result.status == 200 && !validJson(result.body))) std::abort();
  } else if (result.status < 0 || result.status > 999 || !validJson(result.body)) {
    std::abort();
  }
  return 0;
}
