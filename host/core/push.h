// "dev.pellix/push": no native push for this program.
#pragma once

#include "engine/codec.h"
#include "engine/method_result.h"

#include <functional>

namespace pellix::host {

// {"platform": "windows", "reason": "unpackaged"}, built anew each time.
engine::Value pushStatus();

// Answers every call before it returns; any failure is the error "wns".
void handlePushCall(const engine::MethodCall& call, engine::MethodResult& result,
                    const std::function<void()>& openSettings);

}  // namespace pellix::host
