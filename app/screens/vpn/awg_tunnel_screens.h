// The tunnel route for the connection page: tunnel sessions over the tunnel
// library, the consent dialog, the VPN page and the failure texts.
#pragma once

#include "core/awg_tunnel.h"
#include "core/secure_store.h"
#include "navigator.h"
#include "tunnel_screens.h"

#include <memory>

namespace pellix::screens {

// The composition root's view of one AwgTunnel.
class AwgSession : public TunnelSession {
 public:
  explicit AwgSession(std::shared_ptr<AwgTunnel> tunnel) : _tunnel(std::move(tunnel)) {}

  QCoro::Task<> ensureReady() override { return _tunnel->ensureReady(); }
  bool verified() const override { return _tunnel->verified(); }
  quint64 generation() const override { return _tunnel->generation(); }
  QCoro::Task<nlohmann::json> send(QUrl address, QString method, std::optional<Form> form,
                                   std::optional<QString> authorization) override {
    return _tunnel->send(std::move(address), std::move(method), std::move(form), std::move(authorization));
  }
  QCoro::Task<FileResult> download(QUrl address, QString authorization, qint64 limit,
                                   std::shared_ptr<Transfer> transfer) override {
    return _tunnel->download(std::move(address), std::move(authorization), limit, std::move(transfer));
  }
  QCoro::Task<nlohmann::json> upload(PickedFile file, QString authorization, std::shared_ptr<Transfer> transfer,
                                     Progress onProgress) override {
    return _tunnel->upload(std::move(file), std::move(authorization), std::move(transfer), std::move(onProgress));
  }
  QCoro::Task<> stop() override { return _tunnel->stop(); }

  const std::shared_ptr<AwgTunnel>& tunnel() const { return _tunnel; }

 private:
  std::shared_ptr<AwgTunnel> _tunnel;
};

// Names the routes of the tunnel screens on `navigator`: "vpn", "privacy"
// and the dialog "tunnelConsent". Defining them again changes nothing.
void defineTunnelRoutes(Navigator& navigator);

class AwgTunnelScreens : public TunnelScreens {
 public:
  // Tunnel sessions keep their profiles in `store`; `native` is the library.
  explicit AwgTunnelScreens(SecureStore& store = SecureStore::system(),
                            std::shared_ptr<AwgNative> native = AwgNative::library());

  std::shared_ptr<TunnelSession> create(QUrl uri) override;
  QCoro::Task<bool> confirm(Navigator& navigator, QUrl uri) override;
  QCoro::Task<std::optional<VpnResult>> openVpnPage(Navigator& navigator,
                                                    std::shared_ptr<TunnelSession> tunnel) override;
  QString connectionIssue(Fault fault, const TunnelSession& tunnel) override;

 private:
  SecureStore* _store;
  std::shared_ptr<AwgNative> _native;
};

}  // namespace pellix::screens
