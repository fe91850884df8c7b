// A blocking byte stream: a TCP connection through the tunnel's stack, a
// kernel socket in tests, or TLS over either.
#pragma once

#include <cstddef>
#include <memory>
#include <system_error>

namespace pellix::tunnel::http {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Blocks until some bytes arrive; 0 bytes without error means the peer
  // closed its side.
  virtual std::size_t readSome(void* data, std::size_t size, std::error_code& ec) = 0;
  // Blocks until some bytes are written.
  virtual std::size_t writeSome(const void* data, std::size_t size, std::error_code& ec) = 0;
  // Ends both directions; safe from another thread, and makes blocked
  // reads and writes return.
  virtual void abort() = 0;
};

// Writes the whole buffer; false on a failure.
bool writeAll(ByteStream& stream, const void* data, std::size_t size);

}  // namespace pellix::tunnel::http
