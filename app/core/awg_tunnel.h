// The tunnel session of one realm on the tunnel route: opens an AmneziaWG
// tunnel inside the tunnel library from the realm's stored profile, carries
// the session's REST requests, downloads and uploads through it, and closes
// it again. Screens observe it through `changed`.
//
// States (all changed on the UI thread):
//
//   closed --ensureReady--> opening --ok--> verified --retiring failure--> closed
//                              \--failed--> cooling down (4 s) --ensureReady--> opening
//   any but stopped --check/replace/removeProfile--> changing --> verified | closed
//   any --stop--> stopped (final)
//
// `generation` rises with every open attempt and every retirement, so a late
// answer of a replaced tunnel becomes vpnRequired.
#pragma once

#include "core/awg_binding.h"
#include "core/fault.h"
#include "core/form.h"
#include "core/live_flight.h"
#include "core/profile_store.h"
#include "core/secure_store.h"
#include "core/tunnel_route.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix {

// The tunnel library as the tunnel session calls it. The binding is the real
// one; tests script their own.
class AwgNative {
 public:
  virtual ~AwgNative() = default;
  // PellixCall: the reply object, or throws as nativeAwg does.
  virtual QCoro::Task<nlohmann::json> call(nlohmann::json request) = 0;
  // PellixDownload: the file, or throws FileIssue.
  virtual QCoro::Task<FileResult> download(nlohmann::json request) = 0;

  // The binding of the tunnel library (nativeAwg, nativeDownload).
  static std::shared_ptr<AwgNative> library();
};

// True when the address is set and is its own canonical server address.
bool vpnTarget(const QUrl& address);

class AwgTunnel : public QObject, public TunnelRoute, public std::enable_shared_from_this<AwgTunnel> {
  Q_OBJECT

 public:
  // The local time now; tests move it.
  using Clock = std::function<QDateTime()>;

  // Pause after a failed open during which ensureReady fails at once.
  static constexpr int kCoolDownMs = 4000;
  // Period of the upload progress poll.
  static constexpr int kProgressPollMs = 180;

  // Made by the connection page, one per connection attempt on the tunnel
  // route. Always owned by a shared_ptr: running work keeps it alive.
  static std::shared_ptr<AwgTunnel> create(QUrl origin, SecureStore& store = SecureStore::system(),
                                           std::shared_ptr<AwgNative> native = AwgNative::library(), Clock clock = {});
  ~AwgTunnel() override;

  // TunnelRoute. ensureReady is single-flight: callers that arrive while an
  // open runs share it.
  QCoro::Task<> ensureReady() override;
  bool verified() const override { return _sessionId.has_value() && !_stopped && !_changing; }
  quint64 generation() const override { return _generation; }
  QCoro::Task<nlohmann::json> send(QUrl address, QString method, std::optional<Form> form,
                                   std::optional<QString> authorization) override;

  // The direct route's shape: GET (POST with a form), PATCH and DELETE.
  QCoro::Task<nlohmann::json> exchange(QUrl address, std::optional<Form> form, std::optional<QString> authorization);
  QCoro::Task<nlohmann::json> patch(QUrl address, std::optional<Form> form, std::optional<QString> authorization);
  QCoro::Task<nlohmann::json> remove(QUrl address, std::optional<Form> form, std::optional<QString> authorization);

  // Closes the current tunnel and opens a new one from the stored profile.
  // Called after a change of the network and by the VPN page. Throws Fault.
  QCoro::Task<> check();
  // Asks the library whether it accepts a profile text for this realm,
  // without opening it. Throws Fault (profile, unsupported, realmMismatch...).
  QCoro::Task<> inspect(QString profile);
  // Checks, opens and stores a new profile; when that fails the old record
  // stays stored and, where possible, open again. Throws Fault.
  QCoro::Task<> replace(QString profile, QString name);
  // Closes the tunnel and deletes the stored profile. Throws Fault.
  QCoro::Task<> removeProfile();
  // Reads the stored profile's name and time of verification for display.
  // Throws Fault::storage.
  QCoro::Task<> load();
  // Closes the tunnel for good and drops every listener. Idempotent.
  QCoro::Task<> stop();

  // UploadTransport, through the library's file operations.
  QCoro::Task<FileResult> download(QUrl address, QString authorization, qint64 limit,
                                   std::shared_ptr<Transfer> transfer) override;
  QCoro::Task<nlohmann::json> upload(PickedFile file, QString authorization, std::shared_ptr<Transfer> transfer,
                                     Progress onProgress) override;

  const QUrl& origin() const { return _origin; }
  const std::optional<QString>& profileName() const { return _profileName; }
  const std::optional<QDateTime>& verifiedAt() const { return _verifiedAt; }
  const std::optional<Fault>& lastFault() const { return _lastFault; }
  // Gateway attempts of the last failed open; empty when it had none.
  const std::vector<GatewayAttempt>& attempts() const { return _attempts; }
  bool stopped() const { return _stopped; }
  bool changing() const { return _changing; }
  bool opening() const { return _pending.has_value(); }
  // The time before which ensureReady fails at once, or none.
  const std::optional<QDateTime>& retryNotBefore() const { return _retryNotBefore; }

 signals:
  // A change that screens show: an open ended, a change started or ended,
  // load finished, a request retired the tunnel. Never after stop.
  void changed();

 private:
  struct Tag {};

 public:
  AwgTunnel(Tag, QUrl origin, SecureStore& store, std::shared_ptr<AwgNative> native, Clock clock);

 private:
  QCoro::Task<> _openForReady();
  QCoro::Task<> _restore();
  QCoro::Task<> _connect(QString profile, std::optional<QString> name, bool save, bool report = true);
  QCoro::Task<> _retire();
  QCoro::Task<> _change(std::function<QCoro::Task<>()> action);
  QCoro::Task<> _replaceAction(QString profile, QString name);
  QCoro::Task<> _removeAction();
  void notify();
  QDateTime now() const;

  QUrl _origin;
  ProfileStore _store;
  std::shared_ptr<AwgNative> _native;
  Clock _clock;

  std::optional<QString> _profileName;
  std::optional<QDateTime> _verifiedAt;
  std::optional<QString> _sessionId;
  quint64 _generation = 0;
  bool _stopped = false;
  bool _changing = false;
  std::optional<Fault> _lastFault;
  std::vector<GatewayAttempt> _attempts;
  std::optional<Flight<>> _pending;
  std::optional<QDateTime> _retryNotBefore;
};

}  // namespace pellix
