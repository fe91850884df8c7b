// The live hub over the hand-answered route gate: the hub's reconnect pauses
// held until the test lets them go, the event queue's registration answered
// as the server does, and the tear-down that leaves nothing waiting. Needs
// tests/core/live on the include path.
#pragma once

#include "core/fault.h"
#include "core/live_chats.h"
#include "core/session.h"
#include "fake_gate.h"
#include "live_support.h"

#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace pellix::screens::testing {

using lt::signInOverGate;

// Waits until the held step is answered (or at once if it already was).
struct HeldWait {
  explicit HeldWait(lt::FakeGate::HeldPtr h) : held(std::move(h)) {}
  lt::FakeGate::HeldPtr held;
  bool await_ready() const noexcept { return held->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { held->waiter = h; }
  void await_resume() const noexcept {}
};

// Every pause the hub takes stays pending until `releaseAll()`.
class HeldPauses {
 public:
  QCoro::Task<> pause() {
    auto held = std::make_shared<lt::FakeGate::Held>();
    _held.push_back(held);
    co_await HeldWait(held);
  }
  void releaseAll() {
    for (auto& p : _held)
      if (!p->done) lt::FakeGate::answer(p, nlohmann::json());
  }
  const std::vector<lt::FakeGate::HeldPtr>& held() const { return _held; }

 private:
  std::vector<lt::FakeGate::HeldPtr> _held;
};

// Answers the pending queue registration with queue "q1"; false when none
// is pending.
inline bool answerRegistration(const lt::FakeGate& gate) {
  auto reg = gate.openFor("POST", "register");
  if (!reg) return false;
  lt::FakeGate::answer(reg, {{"result", "success"}, {"msg", ""}, {"queue_id", "q1"}, {"last_event_id", -1}});
  return true;
}

// Ends the hub's loop for tear-down: stops it, lets its pauses go and fails
// every request still held, until nothing is left waiting.
inline void stopLive(lt::FakeGate& gate, LiveChats* hub, HeldPauses& pauses) {
  for (int round = 0; round < 20; ++round) {
    if (hub && !hub->stopped()) lt::watch(hub->stop());
    pauses.releaseAll();
    auto open = gate.open();
    if (open.empty()) break;
    for (auto& h : open) lt::FakeGate::fail(h, Fault::unavailable);
  }
}

// Stops the hub and fails every request still held, round after round until
// one finds nothing left; `more()` ends the test's other held work first and
// says whether it found any. No waiting step outlives the test.
inline void failWaiting(lt::FakeGate& gate, LiveChats* hub, const std::function<bool()>& more = {}) {
  for (int round = 0; round < 20; ++round) {
    bool any = more ? more() : false;
    if (hub && !hub->stopped()) lt::watch(hub->stop());
    for (auto& h : gate.open()) {
      lt::FakeGate::fail(h, Fault::unavailable);
      any = true;
    }
    lt::settle(20);
    if (!any) break;
  }
}

}  // namespace pellix::screens::testing
