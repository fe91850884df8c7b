// The answer slot of one incoming method call. Qt-free, so the channel
// handlers in host/core can answer through it.
#pragma once

#include "value.h"

#include <string>

namespace pellix::engine {

// A handler answers each call exactly once with one of the three; later
// answers are ignored. A slot dropped without an answer replies "not
// implemented", so the caller never waits forever.
class MethodResult {
 public:
  virtual ~MethodResult() = default;
  virtual void success(Value result = {}) = 0;
  virtual void error(std::string code, std::string message, Value details = {}) = 0;
  virtual void notImplemented() = 0;
  // Whether an answer was given already.
  virtual bool answered() const = 0;
};

}  // namespace pellix::engine
