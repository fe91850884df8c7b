// Flow of one exchange: take an idle connection (or dial one and run the
// TLS handshake within its limit), write the request head with Beast's
// serializer and then the body, read the answer's head with a
// response_parser, and hand the parser to the Response, which reads the
// body in pieces. Locking: the pool's mutex guards only the idle list.
#include "http/client.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "ascii.h"
#include "wipe.h"

namespace pellix::tunnel::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace asio = boost::asio;

// A stream may take fewer bytes than offered, so the pointer and the count move on by what it
// took: of 10 bytes with 4 taken, the next call offers the last 6. A write of zero bytes counts as
// a failure, otherwise the loop would spin.
bool writeAll(ByteStream& stream, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size) {
    std::error_code ec;
    std::size_t n = stream.writeSome(p, size, ec);
    if (ec || n == 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

namespace {

// Beast's synchronous stream concepts over a ByteStream.
class SyncStream {
 public:
  explicit SyncStream(ByteStream& stream) : _stream(stream) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      std::error_code err;
      std::size_t n = _stream.readSome(b.data(), b.size(), err);
      if (err) {
        ec = asio::error::connection_reset;
      } else if (n == 0) {
        ec = asio::error::eof;
      }
      return n;
    }
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer b = *it;
      if (b.size() == 0) continue;
      std::error_code err;
      std::size_t n = _stream.writeSome(b.data(), b.size(), err);
      if (err || n == 0) ec = asio::error::connection_reset;
      return n;
    }
    return 0;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  ByteStream& _stream;
};

bool headerSafe(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool idempotent(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "DELETE" || method == "PUT" || method == "OPTIONS";
}

}  // namespace

class Connection {
 public:
  std::shared_ptr<ByteStream> raw;
  std::unique_ptr<TlsStream> tls;
  // Reading a head may pull in bytes of the body behind it. They stay here and readRaw takes them
  // first, so the buffer has to travel with the connection from send to the Response and through
  // the pool.
  beast::basic_flat_buffer<WipingAllocator<char>> buffer;
  Clock::time_point idleSince;
  bool reused = false;
};

Request::~Request() {
  wipe(body);
  for (Header& h : headers) wipe(h.value);
}

struct Response::State {
  std::weak_ptr<Client> client;
  std::unique_ptr<Connection> connection;
  std::shared_ptr<Scope> scope;
  std::unique_ptr<ScopeHook> hook;
  bhttp::response_parser<bhttp::buffer_body> parser;
  // True while decoded output is still to come; read clears it at the end of the gzip stream.
  // inflating stays set, since it records that inflateEnd is owed.
  bool gzip = false;
  bool inflating = false;
  // Must stay at one address once inflateInit2 has run: zlib's inner state points back at it, and
  // inflate rejects a moved z_stream. State is therefore held on the heap and only its pointer is
  // passed on.
  z_stream z{};
  std::string raw;  // body bytes read but not yet inflated
  std::size_t rawOffset = 0;
  bool rawEnded = false;
  bool finished = false;
  bool broken = false;

  ~State() {
    if (inflating) inflateEnd(&z);
    wipe(raw);
  }

  // Reads the next piece of the body as it travels; false when broken.
  bool readRaw(std::string& out, std::size_t max) {
    if (parser.is_done()) {
      rawEnded = true;
      return true;
    }
    std::size_t size = std::min<std::size_t>(max, 16384);
    std::size_t start = out.size();
    reserveWiped(out, start + size);
    out.resize(start + size);
    parser.get().body().data = out.data() + start;
    parser.get().body().size = size;
    SyncStream stream(connection->tls ? static_cast<ByteStream&>(*connection->tls) : *connection->raw);
    boost::system::error_code ec;
    bhttp::read(stream, connection->buffer, parser, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    std::size_t got = size - parser.get().body().size;
    out.resize(start + got);
    if (ec || scope->ended()) return false;
    if (parser.is_done()) rawEnded = true;
    return true;
  }
};

Response::Response(std::unique_ptr<State> state) : _state(std::move(state)) {}

Response::~Response() {
  State& s = *_state;
  s.hook.reset();
  bool reusable = s.finished && !s.broken && s.parser.is_done() && s.parser.keep_alive() && !s.scope->ended();
  if (reusable) {
    if (auto client = s.client.lock()) {
      client->giveBack(std::move(s.connection));
      return;
    }
  }
  if (s.connection) s.connection->raw->abort();
}

int Response::status() const { return int(_state->parser.get().result_int()); }

std::optional<std::string> Response::header(const std::string& name) const {
  auto& fields = _state->parser.get();
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return std::string(it->value());
}

std::optional<std::uint64_t> Response::declaredLength() const {
  auto length = _state->parser.content_length();
  if (!length) return std::nullopt;
  return *length;
}

Response::Read Response::read(std::string& out, std::size_t max) {
  State& s = *_state;
  if (s.broken) return Read::failed;
  if (s.finished) return Read::done;
  std::size_t goal = out.size() + max;
  while (out.size() < goal) {
    if (!s.gzip) {
      if (s.rawEnded) break;
      if (!s.readRaw(out, goal - out.size())) {
        s.broken = true;
        return Read::failed;
      }
      continue;
    }
    // Inflate what is buffered, then fetch more.
    if (s.rawOffset == s.raw.size()) {
      if (s.rawEnded) {
        s.broken = true;  // compressed stream cut short
        return Read::failed;
      }
      s.raw.clear();
      s.rawOffset = 0;
      if (!s.readRaw(s.raw, 16384)) {
        s.broken = true;
        return Read::failed;
      }
      continue;
    }
    std::size_t room = std::min<std::size_t>(goal - out.size(), 65536);
    std::size_t start = out.size();
    reserveWiped(out, start + room);
    out.resize(start + room);
    s.z.next_in = reinterpret_cast<Bytef*>(s.raw.data() + s.rawOffset);
    s.z.avail_in = uInt(s.raw.size() - s.rawOffset);
    s.z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
    s.z.avail_out = uInt(room);
    int rc = inflate(&s.z, Z_NO_FLUSH);
    // inflate reports what it left over: with room 65536 and avail_out 60000 it wrote 5536 bytes.
    // rawOffset moves past the used input in the same way.
    s.rawOffset = s.raw.size() - s.z.avail_in;
    out.resize(start + room - s.z.avail_out);
    if (rc == Z_STREAM_END) {
      // Drain what is left of the travelling body so the connection stays usable.
      std::string rest;
      while (!s.rawEnded) {
        rest.clear();
        if (!s.readRaw(rest, 16384)) {
          s.broken = true;
          return Read::failed;
        }
      }
      s.gzip = false;
      s.rawEnded = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      s.broken = true;
      return Read::failed;
    }
  }
  // done can come together with the last bytes, so the caller must take what was appended on done
  // too.
  if (!s.gzip && s.rawEnded) {
    s.finished = true;
    return Read::done;
  }
  return Read::more;
}

std::shared_ptr<Client> Client::make(ClientConfig config) {
  return std::shared_ptr<Client>(new Client(std::move(config)));
}

Client::Client(ClientConfig config) : _config(std::move(config)) {}

Client::~Client() { closeIdle(); }

void Client::closeIdle() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(_mutex);
    // The list is emptied under the mutex and the aborts run after it is released, so take and
    // giveBack don't wait for them.
    idle.swap(_idle);
  }
  for (auto& c : idle) c->raw->abort();
}

void Client::prune() {
  std::vector<std::unique_ptr<Connection>> old;
  {
    std::lock_guard lock(_mutex);
    auto now = Clock::now();
    for (auto it = _idle.begin(); it != _idle.end();) {
      if (now - (*it)->idleSince >= _config.idleLimit) {
        old.push_back(std::move(*it));
        it = _idle.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : old) c->raw->abort();
}

std::unique_ptr<Connection> Client::take() {
  // prune locks the same non-recursive mutex, so it must run before the lock below. Calling it
  // here as well as from the timer keeps a connection past its limit from being handed out when
  // the timer is late.
  prune();
  std::lock_guard lock(_mutex);
  if (_idle.empty()) return nullptr;
  auto c = std::move(_idle.back());
  _idle.pop_back();
  c->reused = true;
  return c;
}

void Client::giveBack(std::unique_ptr<Connection> connection) {
  connection->idleSince = Clock::now();
  std::unique_ptr<Connection> dropped;
  {
    std::lock_guard lock(_mutex);
    // At the limit the front, which has waited longest, makes room: with maxIdle 4 the fifth
    // connection pushes out the first and four remain.
    if (_idle.size() >= _config.maxIdle) {
      dropped = std::move(_idle.front());
      _idle.erase(_idle.begin());
    }
    _idle.push_back(std::move(connection));
  }
  if (dropped) dropped->raw->abort();
  // The timer holds the client weakly, so a pending prune doesn't keep it alive. The extra 50 ms
  // puts the call past the limit, at 45050 ms with the default 45000, where prune's age test
  // holds.
  std::weak_ptr<Client> weak = weak_from_this();
  timer::at(Clock::now() + _config.idleLimit + std::chrono::milliseconds(50), [weak] {
    if (auto client = weak.lock()) client->prune();
  });
}

std::unique_ptr<Connection> Client::dial(const std::shared_ptr<Scope>& scope) {
  auto c = std::make_unique<Connection>();
  c->raw = _config.dial(_config.host, _config.port, scope);
  if (!c->raw) throw Failure("unavailable");
  // Bounds the handshake alone: when the child scope ends, the hook aborts the raw stream and the
  // blocked connect fails. The hook dies with this function, so the limit doesn't touch the later
  // exchange.
  auto handshake = scope->child(_config.handshakeLimit);
  std::shared_ptr<ByteStream> raw = c->raw;
  ScopeHook hook(handshake, [raw] { raw->abort(); });
  TlsFailure failure;
  c->tls = TlsStream::connect(c->raw, *_config.tls, _config.host, failure);
  if (!c->tls) {
    raw->abort();
    bool ended = handshake->ended();
    throw Failure(failure == TlsFailure::certificate && !ended ? "certificate" : "unavailable");
  }
  return c;
}

std::unique_ptr<Response> Client::send(const Request& request, const std::shared_ptr<Scope>& scope) {
  if (!headerSafe(request.method) || !headerSafe(request.target) || request.target.empty() || request.target[0] != '/')
    throw Failure("unavailable");
  bool offerGzip = true;
  using Fields = bhttp::basic_fields<WipingAllocator<char>>;
  bhttp::request<bhttp::empty_body, Fields> head;
  head.version(11);
  head.method_string(request.method);
  head.target(request.target);
  std::string hostField = _config.host;
  if (_config.port != 443) hostField += ":" + std::to_string(_config.port);
  head.set(bhttp::field::host, hostField);
  for (const Header& h : request.headers) {
    if (!headerSafe(h.name) || !headerSafe(h.value)) throw Failure("unavailable");
    if (asciiLower(h.name) == "accept-encoding") offerGzip = false;
    head.insert(h.name, h.value);
  }
  if (offerGzip) head.set(bhttp::field::accept_encoding, "gzip");
  bool streamed = bool(request.source);
  std::uint64_t length = streamed ? request.length : request.body.size();
  if (length > 0 || request.method == "POST" || request.method == "PUT" || request.method == "PATCH")
    head.content_length(length);

  for (int attempt = 0;; ++attempt) {
    if (scope->ended()) throw Failure("unavailable");
    std::unique_ptr<Connection> c = attempt == 0 ? take() : nullptr;
    if (!c) c = dial(scope);
    std::shared_ptr<ByteStream> raw = c->raw;
    auto hook = std::make_unique<ScopeHook>(scope, [raw] { raw->abort(); });
    SyncStream stream(*c->tls);

    // The head, then the body.
    boost::system::error_code ec;
    bhttp::request_serializer<bhttp::empty_body, Fields> serializer(head);
    bhttp::write_header(stream, serializer, ec);
    bool written = !ec;
    if (written && !streamed && !request.body.empty())
      written = writeAll(*c->tls, request.body.data(), request.body.size());
    if (written && streamed) {
      std::string chunk(32768, '\0');
      std::uint64_t left = length;
      while (written && left) {
        std::size_t n = request.source(chunk.data(), std::min<std::uint64_t>(left, chunk.size()));
        if (n == 0) break;  // the source fell short; the server sees a short body
        written = writeAll(*c->tls, chunk.data(), n);
        left -= n;
      }
      wipe(chunk);
      if (left) written = false;
    }

    auto state = std::make_unique<Response::State>();
    state->parser.header_limit(_config.headerLimit);
    state->parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (written) {
      bhttp::read_header(stream, c->buffer, state->parser, ec);
      // 1xx answers before the real one
      while (!ec && state->parser.get().result_int() / 100 == 1) {
        state = std::make_unique<Response::State>();
        state->parser.header_limit(_config.headerLimit);
        state->parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        bhttp::read_header(stream, c->buffer, state->parser, ec);
      }
    }
    if (!written || ec || scope->ended()) {
      bool nothingBack = !state->parser.got_some();
      c->raw->abort();
      if (c->reused && nothingBack && !scope->ended() && !streamed && (idempotent(request.method) || !written))
        continue;  // the server had dropped the idle connection
      throw Failure("unavailable");
    }
    state->client = weak_from_this();
    state->scope = scope;
    state->hook = std::move(hook);
    state->connection = std::move(c);
    auto encoding = state->parser.get().find(bhttp::field::content_encoding);
    if (offerGzip && encoding != state->parser.get().end()) {
      std::string value = asciiLower(encoding->value());
      if (value == "gzip" || value == "x-gzip") {
        state->gzip = true;
        if (inflateInit2(&state->z, 16 + MAX_WBITS) != Z_OK) throw Failure("unavailable");
        state->inflating = true;
      } else if (value != "identity") {
        state->broken = true;  // an encoding we never offered
      }
    }
    return std::unique_ptr<Response>(new Response(std::move(state)));
  }
}

}  // namespace pellix::tunnel::http
