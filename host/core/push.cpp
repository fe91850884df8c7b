/*
 * Answers push calls with a fixed status, opens the settings through the supplied callback, and
 * accepts "clear" and "take" without doing anything.
 */
#include "push.h"

namespace pellix::host {

engine::Value pushStatus() { return engine::Map{{"platform", "windows"}, {"reason", "unpackaged"}}; }

void handlePushCall(const engine::MethodCall& call, engine::MethodResult& result,
                    const std::function<void()>& openSettings) {
  try {
    if (call.method == "status" || call.method == "request") {
      result.success(pushStatus());
    } else if (call.method == "settings") {
      openSettings();
      result.success();
    } else if (call.method == "clear" || call.method == "take") {
      result.success();
    } else {
      result.notImplemented();
    }
  } catch (...) {
    // An exception can arrive after an answer was given, so the error is sent only while the slot
    // is still open.
    if (!result.answered()) result.error("wns", "Windows notifications unavailable");
  }
}

}  // namespace pellix::host
