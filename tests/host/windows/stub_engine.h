// A stand-in for the UI engine on Windows: a plain child window as the view
// and an in-process messenger whose app end the tests drive. Messages still
// go through the codec, as they would on the real wire.
#pragma once

#include "engine_view.h"

#include <string>
#include <utility>
#include <vector>

namespace pellix::host::win::stub {

// Calls the host as the app module would and pumps messages until the
// reply arrives (or `timeoutMs` passes: not implemented).
engine::Reply appCall(const std::string& channel, const std::string& method, engine::Value argument = {},
                      DWORD timeoutMs = 10000);

// What the host sent to the app module since the last call: "channel method" and the argument.
std::vector<std::pair<std::string, engine::Value>> takeHostCalls();

// Runs the message loop for a while.
void pump(DWORD ms);

}  // namespace pellix::host::win::stub
