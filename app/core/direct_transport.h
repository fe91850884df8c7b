// The direct route's HTTPS transport: REST requests through one shared client
// after an allow-list check, and streamed downloads and uploads with a client
// of their own each, so aborting one transfer leaves everything else running.
#pragma once

#include "core/form.h"
#include "core/upload_transport.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>

class QNetworkAccessManager;

namespace pellix {

// The user agent of every direct request.
inline constexpr const char* kDirectUserAgent = "Pellix/0.9.1 (windows)";

// The time limits of the direct route. A REST request is limited in total;
// a transfer by the time it goes without moving a byte, so a slow transfer
// that keeps moving finishes. Tests shorten them.
struct DirectLimits {
  std::chrono::milliseconds connect{10'000};   // a new connection up to its finished TLS handshake
  std::chrono::milliseconds request{18'000};   // a REST request in total
  std::chrono::milliseconds poll{115'000};     // the event queue's long poll in total
  std::chrono::milliseconds download{45'000};  // a download without progress
  std::chrono::milliseconds upload{240'000};   // an upload without progress
};

// What a REST request is, for the allow-list and the answer mapping.
enum class RequestClass { avatar, push, message, fixedRead, listed, refused };

// Classifies a request by method and address, without looking at the origin.
RequestClass classifyRequest(const QString& method, const QUrl& address);

class DirectTransport final : public UploadTransport, public std::enable_shared_from_this<DirectTransport> {
 public:
  // Throws Fault::realmMismatch unless `origin` is a canonical server address.
  // Only tests pass other limits.
  static std::shared_ptr<DirectTransport> create(QUrl origin, DirectLimits limits = {});
  ~DirectTransport() override;

  DirectTransport(const DirectTransport&) = delete;
  DirectTransport& operator=(const DirectTransport&) = delete;

  // GET, or POST when a form is given. Throws Fault.
  QCoro::Task<nlohmann::json> exchange(QUrl address, std::optional<Form> form, std::optional<QString> authorization);
  // DELETE. Throws Fault.
  QCoro::Task<nlohmann::json> remove(QUrl address, std::optional<Form> form, std::optional<QString> authorization);
  // PATCH. Throws Fault.
  QCoro::Task<nlohmann::json> patch(QUrl address, std::optional<Form> form, std::optional<QString> authorization);

  QCoro::Task<FileResult> download(QUrl address, QString authorization, qint64 limit,
                                   std::shared_ptr<Transfer> transfer) override;
  QCoro::Task<nlohmann::json> upload(PickedFile file, QString authorization, std::shared_ptr<Transfer> transfer,
                                     Progress onProgress) override;

  // Stops every request and transfer at once; the transport cannot be reopened.
  // Called by the connection page when the session ends.
  void close();

  bool closed() const { return _closed; }
  const QUrl& origin() const { return _origin; }

 private:
  DirectTransport(QUrl origin, DirectLimits limits);

  // A new HTTPS client with our user agent, time-outs and no proxy; throws
  // Fault::unavailable once the transport is closed.
  QNetworkAccessManager* _open();
  // Forgets a transfer's client and closes it.
  void _release(QNetworkAccessManager* client);
  QCoro::Task<nlohmann::json> _request(QUrl address, QByteArray method, std::optional<Form> form,
                                       std::optional<QString> authorization);

  QUrl _origin;
  DirectLimits _limits;
  QNetworkAccessManager* _client = nullptr;  // shared by REST requests, made at first use
  std::set<QNetworkAccessManager*> _transfers;
  bool _closed = false;
};

}  // namespace pellix
