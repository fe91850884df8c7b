// Helpers of the settings tests: event-loop waits, an in-memory secure
// store, a chat server answered by hand over the fake route gate (sign-in
// and the push module), and the host program's side of the push and
// desktop channels on a real message bus.
#pragma once

#include "core/fault.h"
#include "core/form.h"
#include "core/route_gate.h"
#include "core/secure_store.h"
#include "core/session.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "navigator.h"

#include "fake_gate.h"
#include "harness/memory_store.h"
#include "harness/waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellix::screens::testing {

// A task run to its end in the background; the test looks at `done`.
template <typename T>
struct Running {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<> keep(std::shared_ptr<Running<T>> r, QCoro::Task<T> task) {
  try {
    r->value.emplace(co_await std::move(task));
  } catch (...) {
    r->error = std::current_exception();
  }
  r->done = true;
}

inline QCoro::Task<> keepVoid(std::shared_ptr<Running<bool>> r, QCoro::Task<> task) {
  try {
    co_await std::move(task);
    r->value = true;
  } catch (...) {
    r->error = std::current_exception();
  }
  r->done = true;
}

template <typename T>
std::shared_ptr<Running<T>> run(QCoro::Task<T> task) {
  auto r = std::make_shared<Running<T>>();
  keep(r, std::move(task));
  return r;
}

inline std::shared_ptr<Running<bool>> runVoid(QCoro::Task<> task) {
  auto r = std::make_shared<Running<bool>>();
  keepVoid(r, std::move(task));
  return r;
}

template <typename T>
T await(QCoro::Task<T> task) {
  auto r = run(std::move(task));
  if (!spinUntil([&] { return r->done; })) throw std::runtime_error("task did not finish");
  if (r->error) std::rethrow_exception(r->error);
  return std::move(*r->value);
}

// The navigator's first route cannot be closed: a home page under the rest.
inline void homeOn(Navigator& nav) {
  nav.define(QStringLiteral("home"), QUrl(QStringLiteral("qrc:/none.qml")));
  nav.setHome(QStringLiteral("home"), new RouteModel);
}

inline void await(QCoro::Task<> task) {
  auto r = runVoid(std::move(task));
  if (!spinUntil([&] { return r->done; })) throw std::runtime_error("task did not finish");
  if (r->error) std::rethrow_exception(r->error);
}

// The push client's pauses and time limits under the test's control: pauses
// up to a second pass at once (the delivery test's rhythm); longer limits
// (the token's 20 s, a revocation's 2 s) never run out while the test runs
// and end when the clock stops, so no waiting frame outlives the test.
struct ClockState {
  bool stopped = false;
  std::vector<std::coroutine_handle<>> waiting;
};

// Built with a constructor: g++ 12 destroys an aggregate-initialised
// awaiter twice when it is written inside the co_await expression.
struct ClockWait {
  explicit ClockWait(std::shared_ptr<ClockState> s) : state(std::move(s)) {}
  std::shared_ptr<ClockState> state;
  bool await_ready() const noexcept { return state->stopped; }
  void await_suspend(std::coroutine_handle<> h) { state->waiting.push_back(h); }
  void await_resume() const noexcept {}
};

inline QCoro::Task<> pauseOn(std::shared_ptr<ClockState> clock, std::chrono::milliseconds time) {
  if (time <= std::chrono::milliseconds(1000)) co_return;
  co_await ClockWait(clock);
}

class TestClock {
 public:
  std::function<QCoro::Task<>(std::chrono::milliseconds)> waiter() const {
    return [clock = _state](std::chrono::milliseconds time) { return pauseOn(clock, time); };
  }
  // Ends every pending limit; call before the push client goes.
  void stop() {
    _state->stopped = true;
    for (std::coroutine_handle<> h : std::exchange(_state->waiting, {})) h.resume();
    spinFor(30);
  }

 private:
  std::shared_ptr<ClockState> _state = std::make_shared<ClockState>();
};

// chat.pellix.test over the fake gate, which answers the sign-in; the push
// module answered like the server does.
struct ChatServer {
  std::string testStatus = "queued";    // what "test" answers
  std::string statusStatus = "queued";  // what "status" answers
  bool moduleMissing = false;           // capabilities rejected
  std::map<std::string, int> calls;
  lt::FakeGate gate;

  ChatServer() {
    gate.setResponder([this](const lt::GateRequest& r) { return answer(r); });
  }
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  nlohmann::json answer(const lt::GateRequest& r) {
    using nlohmann::json;
    const QString path = r.address.path();
    const qsizetype at = path.indexOf(u"/pellix/push/");
    if (at < 0) throw Fault::rejected;
    const std::string name = path.mid(at + 13).toStdString();
    ++calls[name];
    if (name == "capabilities") {
      if (moduleMissing) throw Fault::rejected;
      return json{{"result", "success"},
                  {"version", 1},
                  {"targets", {{{"platform", "linux"}, {"environment", "production"}, {"app", "dev.pellix"}}}}};
    }
    if (name == "register") return json{{"result", "success"}, {"expires", 1767000000}};
    if (name == "revoke") return json{{"result", "success"}};
    if (name == "test" || name == "status")
      return json{{"result", "success"},
                  {"correlation_id", r.form.value(QStringLiteral("attempt")).toStdString()},
                  {"status", name == "test" ? testStatus : statusStatus}};
    throw Fault::rejected;
  }
};

// A session signed in on the server above.
inline std::unique_ptr<ZulipSession> signedIn(ChatServer& server) {
  auto session = std::make_unique<ZulipSession>(server.gate.gate());
  lt::signInOverGate(*session);
  return session;
}

inline engine::Value textMap(const std::map<std::string, std::string>& m) {
  engine::Map out;
  for (const auto& [k, v] : m) out.push_back({engine::Value(k), engine::Value(v)});
  return engine::Value(out);
}

// The host program's side of "dev.pellix/push".
struct FakePushHost {
  explicit FakePushHost(engine::Messenger& host) : channel(host, "dev.pellix/push") {
    channel.setMethodCallHandler([this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> r) {
      calls.push_back(call.method);
      if (call.method == "status")
        r->success(textMap(status));
      else if (call.method == "request")
        r->success(
            textMap(granted ? std::map<std::string, std::string>(status) : std::map<std::string, std::string>{}));
      else if (call.method == "token")
        r->success(engine::Value(std::string("device-token-1")));
      else if (call.method == "take")
        r->success(engine::Value());
      else if (call.method == "clear" || call.method == "settings")
        r->success();
      else
        r->notImplemented();
    });
  }
  int count(const std::string& method) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), method));
  }
  engine::MethodChannel channel;
  std::vector<std::string> calls;
  std::map<std::string, std::string> status = {
      {"permission", "allowed"}, {"platform", "linux"}, {"environment", "production"}, {"app", "dev.pellix"}};
  bool granted = true;
};

// The host program's side of "dev.pellix/desktop".
struct FakeDesktopHost {
  explicit FakeDesktopHost(engine::Messenger& host) : channel(host, "dev.pellix/desktop") {
    channel.setMethodCallHandler([this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> r) {
      calls.push_back(call.method);
      if (call.method == "status") {
        engine::Map m;
        m.push_back({engine::Value(std::string("startup")), engine::Value(startup)});
        m.push_back({engine::Value(std::string("tray")), engine::Value(tray)});
        m.push_back({engine::Value(std::string("blocked")), engine::Value(blocked)});
        r->success(engine::Value(m));
      } else if (call.method == "show") {
        r->success(engine::Value(showAccepted));
      } else if (call.method == "startup") {
        if (const bool* b = call.arguments.asBool()) startup = *b;
        r->success();
      } else if (call.method == "dismiss" || call.method == "settings") {
        r->success();
      } else {
        r->notImplemented();
      }
    });
  }
  int count(const std::string& method) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), method));
  }
  engine::MethodChannel channel;
  std::vector<std::string> calls;
  bool startup = false, tray = true, blocked = false, showAccepted = true;
};

}  // namespace pellix::screens::testing
