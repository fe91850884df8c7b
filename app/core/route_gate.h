// Picks the route of each session request: the direct route's operations
// (HTTPS transport or demo server) or the tunnel session.
#pragma once

#include "core/form.h"
#include "core/session_types.h"
#include "core/tunnel_route.h"
#include "core/upload_transport.h"

#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix {

class DirectTransport;

// One REST operation of the direct route: an address, the form (a POST for
// exchange when given) and the authorization value; gives the answer object.
using RouteOperation = std::function<QCoro::Task<nlohmann::json>(QUrl address, std::optional<Form> form,
                                                                 std::optional<QString> authorization)>;

// The named arguments of RouteGate::call.
struct GateCall {
  std::optional<QString> authorization;
  std::optional<Form> form;
  bool edit = false;    // PATCH
  bool remove = false;  // DELETE
};

// A cheap value: copies share the same transport and tunnel. Fixed at creation.
class RouteGate {
 public:
  struct Routes {
    std::shared_ptr<UploadTransport> files;
    RouteOperation exchange;
    RouteOperation remove;  // DELETE
    RouteOperation patch;
    std::shared_ptr<TunnelRoute> tunnel;
  };

  RouteGate() = default;
  explicit RouteGate(Routes routes) : _routes(std::move(routes)) {}

  // Direct route to a real server: every operation and the files go to `transport`.
  static RouteGate direct(std::shared_ptr<DirectTransport> transport);
  // Demo: only `exchange`, bound to the in-process demo server.
  static RouteGate demo(RouteOperation exchange);
  // Tunnel route: requests still marked direct fail with vpnRequired.
  static RouteGate tunnel(std::shared_ptr<TunnelRoute> tunnel);

  // Sends one REST request on the route of `mode`. Throws Fault.
  QCoro::Task<nlohmann::json> call(RouteMode mode, QUrl address, GateCall args);

  // Downloads an upload of the realm. Throws FileIssue, Fault or TransferTimeout.
  QCoro::Task<FileResult> file(RouteMode mode, QUrl address, QString authorization, qint64 limit,
                               std::shared_ptr<Transfer> transfer);

  // Uploads a picked file. Throws FileIssue, Fault or TransferTimeout.
  QCoro::Task<nlohmann::json> upload(RouteMode mode, PickedFile file, QString authorization,
                                     std::shared_ptr<Transfer> transfer, Progress onProgress);

  const Routes& routes() const { return _routes; }

 private:
  Routes _routes;
};

}  // namespace pellix
