// What the route gate needs of a tunnel session. The tunnel session of the
// realm implements it; the gate holds it on the tunnel route.
#pragma once

#include "core/form.h"
#include "core/upload_transport.h"

#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pellix {

class TunnelRoute : public UploadTransport {
 public:
  // Makes sure a verified tunnel exists, opening one if needed. Throws Fault.
  virtual QCoro::Task<> ensureReady() = 0;

  // True while a tunnel is open and no profile change runs.
  virtual bool verified() const = 0;

  // Raised by every open attempt and every retirement of the tunnel.
  virtual quint64 generation() const = 0;

  // Sends one REST request through the tunnel ("GET", "POST", "PATCH" or
  // "DELETE") and gives the mapped answer object. Throws Fault.
  virtual QCoro::Task<nlohmann::json> send(QUrl address, QString method, std::optional<Form> form,
                                           std::optional<QString> authorization) = 0;
};

}  // namespace pellix
