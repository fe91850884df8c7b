#include "core/direct_transport.h"

#include "core/address.h"
#include "core/fault.h"

#include <QNetworkAccessManager>

namespace pellix {

RequestClass classifyRequest(const QString&, const QUrl&) { return RequestClass::refused; }

std::shared_ptr<DirectTransport> DirectTransport::create(QUrl origin) {
  auto canonical = serverAddress(origin.toString());
  if (!canonical || *canonical != origin) throw Fault::realmMismatch;
  return std::shared_ptr<DirectTransport>(new DirectTransport(std::move(origin)));
}

DirectTransport::DirectTransport(QUrl origin) : _origin(std::move(origin)) {}
DirectTransport::~DirectTransport() { close(); }

QCoro::Task<nlohmann::json> DirectTransport::exchange(QUrl, std::optional<Form>, std::optional<QString>) {
  throw Fault::unavailable;
  co_return nlohmann::json();
}
QCoro::Task<nlohmann::json> DirectTransport::remove(QUrl, std::optional<Form>, std::optional<QString>) {
  throw Fault::unavailable;
  co_return nlohmann::json();
}
QCoro::Task<nlohmann::json> DirectTransport::patch(QUrl, std::optional<Form>, std::optional<QString>) {
  throw Fault::unavailable;
  co_return nlohmann::json();
}
QCoro::Task<FileResult> DirectTransport::download(QUrl, QString, qint64, std::shared_ptr<Transfer>) {
  throw FileIssue::external;
  co_return FileResult{};
}
QCoro::Task<nlohmann::json> DirectTransport::upload(PickedFile, QString, std::shared_ptr<Transfer>, Progress) {
  throw Fault::unavailable;
  co_return nlohmann::json();
}
void DirectTransport::close() { _closed = true; }

}  // namespace pellix
