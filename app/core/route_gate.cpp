#include "core/route_gate.h"

#include "core/direct_transport.h"
#include "core/fault.h"

namespace pellix {

RouteGate RouteGate::direct(std::shared_ptr<DirectTransport> transport) {
  Routes r;
  r.files = transport;
  r.exchange = [transport](QUrl a, std::optional<Form> f, std::optional<QString> auth) {
    return transport->exchange(std::move(a), std::move(f), std::move(auth));
  };
  r.remove = [transport](QUrl a, std::optional<Form> f, std::optional<QString> auth) {
    return transport->remove(std::move(a), std::move(f), std::move(auth));
  };
  r.patch = [transport](QUrl a, std::optional<Form> f, std::optional<QString> auth) {
    return transport->patch(std::move(a), std::move(f), std::move(auth));
  };
  return RouteGate(std::move(r));
}

RouteGate RouteGate::demo(RouteOperation exchange) {
  Routes r;
  r.exchange = std::move(exchange);
  return RouteGate(std::move(r));
}

namespace {
QCoro::Task<nlohmann::json> refuseDirect(QUrl, std::optional<Form>, std::optional<QString>) {
  throw Fault::vpnRequired;
  co_return nlohmann::json();
}
}  // namespace

RouteGate RouteGate::tunnel(std::shared_ptr<TunnelRoute> tunnel) {
  Routes r;
  r.tunnel = std::move(tunnel);
  r.exchange = refuseDirect;
  return RouteGate(std::move(r));
}

QCoro::Task<nlohmann::json> RouteGate::call(RouteMode, QUrl, GateCall) {
  throw Fault::unavailable;
  co_return nlohmann::json();
}
QCoro::Task<FileResult> RouteGate::file(RouteMode, QUrl, QString, qint64, std::shared_ptr<Transfer>) {
  throw Fault::unavailable;
  co_return FileResult{};
}
QCoro::Task<nlohmann::json> RouteGate::upload(RouteMode, PickedFile, QString, std::shared_ptr<Transfer>, Progress) {
  throw Fault::unavailable;
  co_return nlohmann::json();
}

}  // namespace pellix
