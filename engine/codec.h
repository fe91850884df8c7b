// The standard method codec's binary form: values, method calls and reply
// envelopes. Qt-free. Decoders refuse anything malformed (truncated data,
// unknown type bytes, invalid UTF-8, trailing bytes) by returning nothing.
#pragma once

#include "value.h"

#include <optional>
#include <span>
#include <string>

namespace pellix::engine {

struct MethodCall {
  std::string method;
  Value arguments;
};

struct MethodError {
  std::string code;
  std::string message;
  Value details;
  bool operator==(const MethodError&) const = default;
};

// What one call got back. `notImplemented` is also what a channel without a
// handler on the other side answers.
struct Reply {
  enum class Status { success, error, notImplemented };
  Status status = Status::notImplemented;
  Value value;        // for success
  MethodError error;  // for error

  static Reply success(Value v) { return {Status::success, std::move(v), {}}; }
  static Reply failure(MethodError e) { return {Status::error, {}, std::move(e)}; }
  static Reply notImplementedReply() { return {}; }
  bool ok() const { return status == Status::success; }
  bool isError() const { return status == Status::error; }
  bool isNotImplemented() const { return status == Status::notImplemented; }
};

using ByteView = std::span<const std::uint8_t>;

// One value, standing alone in a message.
Bytes encodeValue(const Value& value);
std::optional<Value> decodeValue(ByteView message);

Bytes encodeMethodCall(const MethodCall& call);
std::optional<MethodCall> decodeMethodCall(ByteView message);

// Reply envelopes. The not-implemented reply is the empty message.
Bytes encodeSuccess(const Value& result);
Bytes encodeError(const MethodError& error);
inline Bytes encodeNotImplemented() { return {}; }
std::optional<Reply> decodeReply(ByteView message);
Bytes encodeReply(const Reply& reply);

}  // namespace pellix::engine
