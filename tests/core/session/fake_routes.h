// A scripted direct route for session and gate tests: records each request
// and answers from a handler, optionally after a pause (to let a test clear
// the session meanwhile).
#pragma once

#include "core/fault.h"
#include "core/route_gate.h"

#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace pellix::testing {

struct Sent {
  QString method;
  QUrl address;
  std::optional<Form> form;
  std::optional<QString> authorization;
};

struct FakeRoutes {
  using Handler = std::function<nlohmann::json(const Sent&)>;
  Handler handler;  // throws a Fault to fail
  std::vector<Sent> sent;
  std::chrono::milliseconds pause{0};
};

inline QCoro::Task<nlohmann::json> fakeAnswer(std::shared_ptr<FakeRoutes> routes, Sent request) {
  routes->sent.push_back(request);
  if (routes->pause.count() > 0) co_await QCoro::sleepFor(routes->pause);
  co_return routes->handler(request);
}

// A gate whose three direct operations go to `routes`.
inline RouteGate fakeGate(const std::shared_ptr<FakeRoutes>& routes) {
  auto op = [routes](const char* method, bool post) {
    return [routes, method, post](QUrl a, std::optional<Form> f, std::optional<QString> auth) {
      const QString m = post && f ? QStringLiteral("POST") : QString::fromLatin1(method);
      return fakeAnswer(routes, Sent{m, std::move(a), std::move(f), std::move(auth)});
    };
  };
  RouteGate::Routes r;
  r.exchange = op("GET", true);
  r.remove = op("DELETE", false);
  r.patch = op("PATCH", false);
  return RouteGate(std::move(r));
}

}  // namespace pellix::testing
