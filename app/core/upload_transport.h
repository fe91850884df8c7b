// What a transport that moves files offers: the direct transport and the
// tunnel session both implement it.
#pragma once

#include "core/transfer.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace pellix {

// A downloaded file: its bytes and the media type the server reported,
// without parameters (may be empty).
struct FileResult {
  QByteArray bytes;
  QString mime;
};

// A local file picked for upload.
struct PickedFile {
  QString name;  // display name, sent as the multipart file name
  QString path;  // local path
  qint64 size = 0;
};

// Called with the number of file bytes sent so far.
using Progress = std::function<void(qint64 sent)>;

// A download or upload ran past its time limit. Not a failure kind: the
// caller decides what it means.
class TransferTimeout : public std::runtime_error {
 public:
  TransferTimeout() : std::runtime_error("transfer timed out") {}
};

class UploadTransport {
 public:
  virtual ~UploadTransport() = default;

  // Fetches an upload of the realm within `limit` bytes. Throws FileIssue,
  // Fault or TransferTimeout. The transport installs `transfer`'s abort.
  virtual QCoro::Task<FileResult> download(QUrl address, QString authorization, qint64 limit,
                                           std::shared_ptr<Transfer> transfer) = 0;

  // Streams a local file to the realm's user_uploads and gives the server's
  // upload answer object. Throws FileIssue, Fault or TransferTimeout.
  virtual QCoro::Task<nlohmann::json> upload(PickedFile file, QString authorization, std::shared_ptr<Transfer> transfer,
                                             Progress onProgress) = 0;
};

}  // namespace pellix
