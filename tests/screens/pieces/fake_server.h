// A signed-in session over an in-process route whose answers the test
// gives: at once through a responder, or later by hand for requests the
// responder leaves open (to see loading states).
#pragma once

#include "core/fault.h"
#include "core/route_gate.h"
#include "core/session.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::pieces_test {

// Tests done() before the deadline, so a condition that already holds gives true even with ms at
// 0. On expiry it returns false and the caller decides what that means.
inline bool spinUntil(const std::function<bool()>& done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

// Has no condition to end it early, so it takes the full time. It suits checks that something does
// not happen, and lets resumed coroutines finish.
inline void settle(int ms = 30) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Overwrites "result" and "msg" if the caller's fields already hold them.
inline nlohmann::json ok(nlohmann::json fields) {
  fields["result"] = "success";
  fields["msg"] = "";
  return fields;
}

class FakeServer {
 public:
  // The answer for a path (after /api/v1/), nothing to hold it open.
  using Responder = std::function<std::optional<nlohmann::json>(const QString& path, const QUrl& address)>;

  // One parked request. A value or a fault must be set before finish() runs, because serve()
  // dereferences the value whenever there is no fault.
  struct Held {
    QString path;
    bool done = false;
    std::optional<nlohmann::json> value;
    std::optional<Fault> fault;
    std::coroutine_handle<> waiter;
  };
  using HeldPtr = std::shared_ptr<Held>;

  FakeServer() : _s(std::make_shared<State>()) {}

  // The lambdas hold the shared state and not this object, so a session built from the gate keeps
  // that state alive. The form and the string argument are ignored: the three routes answer alike.
  RouteGate gate() const {
    RouteGate::Routes r;
    auto s = _s;
    r.exchange = [s](QUrl a, std::optional<Form>, std::optional<QString>) { return serve(s, std::move(a)); };
    r.remove = r.exchange;
    r.patch = r.exchange;
    return RouteGate(std::move(r));
  }

  void setResponder(Responder r) { _s->responder = std::move(r); }
  // Counts calls, not answers: serve() records the path before it decides, so held and refused
  // requests count too.
  int count(const QString& path) const {
    int n = 0;
    for (const QString& p : _s->paths) n += p == path;
    return n;
  }
  // Returns the oldest open request. Finished ones stay in the list, so after answering the first
  // of two equal paths the next call gives the second.
  HeldPtr openFor(const QString& path) const {
    for (const HeldPtr& h : _s->held)
      if (!h->done && h->path == path) return h;
    return nullptr;
  }
  // The suspended serve() continues inside this call, so the requester may already have reacted
  // when it returns.
  static void answer(const HeldPtr& h, nlohmann::json value) {
    h->value = std::move(value);
    finish(h);
  }
  static void fail(const HeldPtr& h, Fault fault) {
    h->fault = fault;
    finish(h);
  }
  // Ends the test: every open request and every later one fails.
  void close() {
    // Set before failing, so that a retry started by a failure throws at once and is not held
    // again.
    _s->closed = true;
    failAll();
  }

  // Fails every open request, and any that those failures start.
  void failAll() {
    // If failing A starts B, pass one fails A, pass two finds and fails B, and pass three finds
    // nothing open and ends the loop.
    for (bool again = true; again;) {
      again = false;
      const std::vector<HeldPtr> held = _s->held;  // failing may add requests
      for (const HeldPtr& h : held)
        if (!h->done) {
          fail(h, Fault::unavailable);
          again = true;
        }
    }
  }

  // Discovers and signs in as user 7, "Анна Петрова".
  static void signIn(ZulipSession& session) {
    bool done = false;
    // The lambda captures nothing and takes references as parameters: parameters are kept in the
    // coroutine frame, while captures would die with the temporary lambda at the end of the
    // statement.
    [](ZulipSession& s, bool& d) -> QCoro::Task<> {
      co_await s.discover(QUrl(QStringLiteral("https://chat.pellix.test")), RouteMode::direct);
      co_await s.signIn(QStringLiteral("ana@pellix.test"), QStringLiteral("secret"));
      d = true;
    }(session, done);
    spinUntil([&] { return done; });
  }

 private:
  struct State {
    Responder responder;
    bool closed = false;
    std::vector<QString> paths;
    std::vector<HeldPtr> held;
  };
  struct Wait {
    HeldPtr held;
    bool await_ready() const noexcept { return held->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { held->waiter = h; }
    void await_resume() const noexcept {}
  };
  // Marks the request done and clears the handle before resuming, so a nested failAll() skips it
  // and the coroutine is not resumed twice.
  static void finish(const HeldPtr& h) {
    h->done = true;
    if (auto w = std::exchange(h->waiter, {})) w.resume();
  }

  // Asked before the responder, so a responder cannot replace these three answers.
  static std::optional<nlohmann::json> signInAnswer(const QString& path) {
    if (path == QLatin1String("server_settings"))
      return ok({{"realm_url", "https://chat.pellix.test"},
                 {"email_auth_enabled", true},
                 {"authentication_methods", {{"password", true}}},
                 {"zulip_feature_level", 400}});
    if (path == QLatin1String("fetch_api_key")) return ok({{"email", "ana@pellix.test"}, {"api_key", "k3y"}});
    if (path == QLatin1String("users/me"))
      return ok({{"user_id", 7}, {"full_name", "Анна Петрова"}, {"avatar_url", nullptr}});
    return std::nullopt;
  }

  // Both parameters are taken by value because the coroutine may stay suspended long after the
  // caller's arguments are gone.
  static QCoro::Task<nlohmann::json> serve(std::shared_ptr<State> s, QUrl address) {
    const QString full = address.path();
    const QString prefix = QStringLiteral("/api/v1/");
    // "/api/v1/users/me" becomes "users/me"; a path without the prefix is kept whole.
    const QString path = full.startsWith(prefix) ? full.mid(prefix.size()) : full;
    s->paths.push_back(path);
    if (s->closed) throw Fault::unavailable;
    if (auto v = signInAnswer(path)) co_return *v;
    if (s->responder)
      if (auto v = s->responder(path, address)) co_return *v;
    auto held = std::make_shared<Held>();
    held->path = path;
    s->held.push_back(held);
    // A named awaiter: g++ 12 can destroy a temporary awaiter twice.
    Wait wait{held};
    co_await wait;
    if (held->fault) throw *held->fault;
    co_return *held->value;
  }

  std::shared_ptr<State> _s;
};

}  // namespace pellix::pieces_test
