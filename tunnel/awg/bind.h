// The device's datagram bind: where encrypted datagrams leave and arrive.
// The library supplies one (the gateway socket); tests supply in-memory ones.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pellix::awg {

enum class BindError {
  alreadyOpen = 1,  // open() while a socket is open
  closed,           // the bind is closed (receive ends, send refused)
  badEndpoint,      // parseEndpoint refused the text
};
const std::error_category& bindCategory();
std::error_code make_error_code(BindError e);

// True for the closed-connection error that ends the receive loop quietly.
bool isClosedError(const std::error_code& ec);

class Bind {
 public:
  // One received datagram: its size, or an error; `from` names the sender.
  using Receive = std::function<std::error_code(std::span<std::uint8_t> buffer, std::size_t& size, std::string& from)>;

  virtual ~Bind() = default;

  // Opens the socket. On success `receive` reads one datagram (blocking until one
  // arrives or the bind closes) and `port` is the local port.
  virtual std::error_code open(Receive& receive, std::uint16_t& port) = 0;
  // Closes the socket; a blocked receive returns the closed error.
  virtual void close() = 0;
  // Writes the datagrams in order to `endpoint` (a text parseEndpoint accepted).
  virtual std::error_code send(const std::vector<std::span<const std::uint8_t>>& batch, std::string_view endpoint) = 0;
  // Checks an endpoint text from the configuration; gives its canonical form.
  virtual std::error_code parseEndpoint(std::string_view text, std::string& endpoint) = 0;
  virtual int batchSize() const { return 1; }
  // Whether another datagram is ready for receive at once (the device is
  // draining a burst). False when not known.
  virtual bool moreWaiting() const { return false; }
  virtual std::error_code setMark(std::uint32_t) { return {}; }
};

}  // namespace pellix::awg

template <>
struct std::is_error_code_enum<pellix::awg::BindError> : std::true_type {};
