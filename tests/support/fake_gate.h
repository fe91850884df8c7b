// An in-process route gate that records every request and answers from a
// responder, or holds it until the test answers or fails it by hand, so the
// races the hub guards against can be staged exactly. Sign-in requests are
// answered at once unless the gate leaves them to the responder (for tests
// of the session itself). signInOverGate signs a session in over it.
#pragma once

#include "core/fault.h"
#include "core/route_gate.h"
#include "core/session.h"

#include "run_task.h"

#include <QMap>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::lt {

struct GateRequest {
  QString method;  // GET, POST, DELETE, PATCH
  QString path;    // after /api/v1/, or the whole path of a file
  QMap<QString, QString> query;
  QMap<QString, QString> form;
  std::vector<QString> formOrder;  // form field names as sent
  QUrl address;
  std::optional<Form> body;  // the form as sent
  std::optional<QString> authorization;

  bool is(const char* m, const char* p) const { return method == QLatin1String(m) && path == QLatin1String(p); }
};

class FakeGate {
 public:
  struct Held {
    GateRequest request;
    bool done = false;
    std::optional<nlohmann::json> value;
    std::optional<Fault> fault;
    std::exception_ptr error;  // a failure that is not a Fault
    std::coroutine_handle<> waiter;
  };
  using HeldPtr = std::shared_ptr<Held>;
  // Gives an answer at once, or nothing to hold the request for the test;
  // may throw a Fault to fail it.
  using Responder = std::function<std::optional<nlohmann::json>(const GateRequest&)>;
  enum class SignIn { answered, byResponder };

  explicit FakeGate(SignIn signIn = SignIn::answered) : _s(std::make_shared<State>()) {
    _s->answersSignIn = signIn == SignIn::answered;
  }

  RouteGate gate() const {
    RouteGate::Routes r;
    auto s = _s;
    r.exchange = [s](QUrl a, std::optional<Form> f, std::optional<QString> auth) {
      return serve(s, f ? QStringLiteral("POST") : QStringLiteral("GET"), std::move(a), std::move(f), std::move(auth));
    };
    r.remove = [s](QUrl a, std::optional<Form> f, std::optional<QString> auth) {
      return serve(s, QStringLiteral("DELETE"), std::move(a), std::move(f), std::move(auth));
    };
    r.patch = [s](QUrl a, std::optional<Form> f, std::optional<QString> auth) {
      return serve(s, QStringLiteral("PATCH"), std::move(a), std::move(f), std::move(auth));
    };
    return RouteGate(std::move(r));
  }

  void setResponder(Responder r) { _s->responder = std::move(r); }
  // Each request waits this long after it is logged, before its answer.
  void setPause(std::chrono::milliseconds pause) { _s->pause = pause; }
  const std::vector<GateRequest>& log() const { return _s->log; }
  void clearLog() { _s->log.clear(); }
  // Requests still waiting for an answer, oldest first.
  std::vector<HeldPtr> open() const {
    std::vector<HeldPtr> out;
    for (const HeldPtr& h : _s->held)
      if (!h->done) out.push_back(h);
    return out;
  }
  // The oldest open request for method and path, or null.
  HeldPtr openFor(const char* method, const char* path) const {
    for (const HeldPtr& h : open())
      if (h->request.is(method, path)) return h;
    return nullptr;
  }
  size_t count(const char* method, const char* path) const {
    size_t n = 0;
    for (const GateRequest& r : _s->log) n += r.is(method, path);
    return n;
  }

  // Fails every open request, and any that those failures start.
  void failAll() const {
    for (bool again = true; again;) {
      again = false;
      for (const HeldPtr& h : open()) {
        fail(h, Fault::unavailable);
        again = true;
      }
    }
  }
  // Ends the test: every open request and every later one fails.
  void close() const {
    _s->closed = true;
    failAll();
  }

  // A successful answer with these fields.
  static nlohmann::json success(nlohmann::json fields) {
    fields["result"] = "success";
    fields["msg"] = "";
    return fields;
  }

  static void answer(const HeldPtr& h, nlohmann::json value) {
    h->value = std::move(value);
    finish(h);
  }
  static void fail(const HeldPtr& h, Fault fault) {
    h->fault = fault;
    finish(h);
  }
  // Fails with something other than a Fault, as a route's own error can.
  static void breakDown(const HeldPtr& h, std::exception_ptr error) {
    h->error = std::move(error);
    finish(h);
  }

 private:
  struct State {
    Responder responder;
    std::vector<GateRequest> log;
    std::vector<HeldPtr> held;
    std::chrono::milliseconds pause{0};
    bool answersSignIn = true;
    bool closed = false;
  };

  struct Wait {
    explicit Wait(HeldPtr h) : held(std::move(h)) {}
    HeldPtr held;
    bool await_ready() const noexcept { return held->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { held->waiter = h; }
    void await_resume() const noexcept {}
  };

  static void finish(const HeldPtr& h) {
    h->done = true;
    if (auto w = std::exchange(h->waiter, {})) w.resume();
  }

  static QMap<QString, QString> decode(const QString& encoded) {
    QMap<QString, QString> out;
    for (const QString& pair : encoded.split(u'&', Qt::SkipEmptyParts)) {
      const qsizetype eq = pair.indexOf(u'=');
      auto part = [](QString t) { return QUrl::fromPercentEncoding(t.replace(u'+', u' ').toLatin1()); };
      out.insert(part(pair.left(eq)), eq < 0 ? QString() : part(pair.mid(eq + 1)));
    }
    return out;
  }

  static GateRequest describe(QString method, const QUrl& address, const std::optional<Form>& form,
                              std::optional<QString> authorization) {
    GateRequest r;
    r.method = std::move(method);
    r.address = address;
    r.body = form;
    r.authorization = std::move(authorization);
    const QString prefix = QStringLiteral("/api/v1/");
    r.path = address.path().startsWith(prefix) ? address.path().mid(prefix.size()) : address.path();
    r.query = decode(address.query(QUrl::FullyEncoded));
    if (form)
      for (const auto& [k, v] : *form) {
        r.form.insert(k, v);
        r.formOrder.push_back(k);
      }
    return r;
  }

  static QCoro::Task<nlohmann::json> serve(std::shared_ptr<State> s, QString method, QUrl address,
                                           std::optional<Form> form, std::optional<QString> authorization) {
    GateRequest request = describe(std::move(method), address, form, std::move(authorization));
    s->log.push_back(request);
    if (s->closed) throw Fault::unavailable;
    if (s->pause.count() > 0) co_await QCoro::sleepFor(s->pause);
    if (s->answersSignIn)
      if (auto v = signInAnswer(request)) co_return *v;
    if (s->responder)
      if (auto v = s->responder(request)) co_return *v;
    auto held = std::make_shared<Held>();
    held->request = std::move(request);
    s->held.push_back(held);
    co_await Wait(held);
    if (held->fault) throw *held->fault;
    if (held->error) std::rethrow_exception(held->error);
    co_return *held->value;
  }

  static std::optional<nlohmann::json> signInAnswer(const GateRequest& r) {
    if (r.is("GET", "server_settings"))
      return nlohmann::json{{"result", "success"},
                            {"msg", ""},
                            {"realm_url", "https://chat.pellix.test"},
                            {"email_auth_enabled", true},
                            {"authentication_methods", {{"password", true}}},
                            {"zulip_feature_level", 400}};
    if (r.is("POST", "fetch_api_key"))
      return nlohmann::json{{"result", "success"}, {"msg", ""}, {"email", "ana@pellix.test"}, {"api_key", "k3y"}};
    if (r.is("GET", "users/me"))
      return nlohmann::json{
          {"result", "success"}, {"msg", ""}, {"user_id", 7}, {"full_name", "Анна Петрова"}, {"avatar_url", nullptr}};
    return std::nullopt;
  }

  std::shared_ptr<State> _s;
};

// Discovers chat.pellix.test and signs in as ana@pellix.test (user 7, "Анна
// Петрова") over a gate that answers the sign-in by itself.
inline void signInOverGate(ZulipSession& session) {
  testing::runTask(session.discover(QUrl(QStringLiteral("https://chat.pellix.test")), RouteMode::direct));
  testing::runTask(session.signIn(QStringLiteral("ana@pellix.test"), QStringLiteral("secret")));
}

}  // namespace pellix::lt
