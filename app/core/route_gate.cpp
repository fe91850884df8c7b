/*
 * Sends each REST call, download or upload either straight through the direct transport or through
 * the tunnel, as the mode given with the request says. A factory fills the route table once, and
 * an entry it leaves empty makes the matching direct request fail. Tunnel requests share one
 * order: wait until the tunnel is ready, note its generation, send, then compare the generation
 * again before handing out the result.
 */
#include "core/route_gate.h"

#include "core/direct_transport.h"
#include "core/fault.h"

namespace pellix {

RouteGate RouteGate::direct(std::shared_ptr<DirectTransport> transport) {
  Routes r;
  r.files = transport;
  // Each operation holds its own shared pointer, so the transport lives as long as any copy of the
  // gate or of its routes.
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
  // Never reached, but it makes the function a coroutine: the fault is kept in the task and
  // surfaces at co_await, not at the call itself.
  co_return nlohmann::json();
}
}  // namespace

RouteGate RouteGate::tunnel(std::shared_ptr<TunnelRoute> tunnel) {
  Routes r;
  r.tunnel = std::move(tunnel);
  r.exchange = refuseDirect;
  return RouteGate(std::move(r));
}

QCoro::Task<nlohmann::json> RouteGate::call(RouteMode mode, QUrl address, GateCall args) {
  // Copies keep the routes alive for as long as this request runs.
  const Routes routes = _routes;
  if (mode == RouteMode::direct) {
    // The reference points into the local copy of the routes, which outlives the wait below. With
    // both flags set, `remove` wins over `edit`.
    const RouteOperation& op = args.remove ? routes.remove : args.edit ? routes.patch : routes.exchange;
    // A demo gate has no `remove` or `patch`, so those end here; calling an empty std::function
    // would throw std::bad_function_call, which is no Fault.
    if (!op) throw Fault::unavailable;
    co_return co_await op(std::move(address), std::move(args.form), std::move(args.authorization));
  }

  const std::shared_ptr<TunnelRoute> tunnel = routes.tunnel;
  if (tunnel) co_await tunnel->ensureReady();
  if (!tunnel || !tunnel->verified()) throw Fault::vpnRequired;

  // Read after the wait for readiness, so that it names the tunnel that carries the request.
  const quint64 generation = tunnel->generation();
  // The flags come before the form: an edit with a form goes out as PATCH, and the same form
  // without flags as POST.
  const QString method = args.remove ? QStringLiteral("DELETE")
                         : args.edit ? QStringLiteral("PATCH")
                         : args.form ? QStringLiteral("POST")
                                     : QStringLiteral("GET");
  nlohmann::json answer;
  try {
    answer = co_await tunnel->send(std::move(address), method, std::move(args.form), std::move(args.authorization));
  } catch (Fault) {
    // A failure of a tunnel that was replaced meanwhile says nothing about this request.
    if (tunnel->generation() != generation) throw Fault::vpnRequired;
    // Same generation, so the failure belongs to this request and reaches the caller unchanged.
    throw;
  }
  // An answer also counts only from an unchanged tunnel: sent under generation 3 and back under 4,
  // it is dropped. The server may still have carried out the request.
  if (!tunnel->verified() || tunnel->generation() != generation) throw Fault::vpnRequired;
  co_return answer;
}

namespace {

// Waits for the tunnel and checks it is verified; gives its generation.
QCoro::Task<quint64> readyTunnel(std::shared_ptr<TunnelRoute> tunnel, std::shared_ptr<Transfer> transfer) {
  if (tunnel) co_await tunnel->ensureReady();
  if (!tunnel || !tunnel->verified()) throw Fault::vpnRequired;
  // Checked again because the transfer can be cancelled while the tunnel gets ready.
  if (transfer && transfer->cancelled()) throw FileIssue::cancelled;
  co_return tunnel->generation();
}

}  // namespace

QCoro::Task<FileResult> RouteGate::file(RouteMode mode, QUrl address, QString authorization, qint64 limit,
                                        std::shared_ptr<Transfer> transfer) {
  const Routes routes = _routes;
  if (transfer && transfer->cancelled()) throw FileIssue::cancelled;
  if (mode == RouteMode::direct) {
    if (!routes.files) throw Fault::unavailable;
    co_return co_await routes.files->download(std::move(address), std::move(authorization), limit, std::move(transfer));
  }
  const std::shared_ptr<TunnelRoute> tunnel = routes.tunnel;
  // `transfer` is copied here, since the download below still needs it.
  const quint64 generation = co_await readyTunnel(tunnel, transfer);
  FileResult result =
      co_await tunnel->download(std::move(address), std::move(authorization), limit, std::move(transfer));
  if (!tunnel->verified() || tunnel->generation() != generation) throw Fault::vpnRequired;
  co_return result;
}

QCoro::Task<nlohmann::json> RouteGate::upload(RouteMode mode, PickedFile file, QString authorization,
                                              std::shared_ptr<Transfer> transfer, Progress onProgress) {
  const Routes routes = _routes;
  if (transfer && transfer->cancelled()) throw FileIssue::cancelled;
  if (mode == RouteMode::direct) {
    if (!routes.files) throw Fault::unavailable;
    co_return co_await routes.files->upload(std::move(file), std::move(authorization), std::move(transfer),
                                            std::move(onProgress));
  }
  const std::shared_ptr<TunnelRoute> tunnel = routes.tunnel;
  const quint64 generation = co_await readyTunnel(tunnel, transfer);
  nlohmann::json answer =
      co_await tunnel->upload(std::move(file), std::move(authorization), std::move(transfer), std::move(onProgress));
  // A finished upload is reported as vpnRequired too if the tunnel changed meanwhile, so this
  // fault does not prove that the server lacks the file.
  if (!tunnel->verified() || tunnel->generation() != generation) throw Fault::vpnRequired;
  co_return answer;
}

}  // namespace pellix
