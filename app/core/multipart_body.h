// The exact multipart body of an upload, streamed from the file: head, the
// first `size` bytes of the file, tail. Read by the HTTPS client as a
// sequential device, so the file is never held whole.
#pragma once

#include "core/fault.h"
#include "core/transfer.h"
#include "core/upload_transport.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>

namespace pellix {

// "Pellix" and the URL-safe Base64 of 24 secure random bytes.
QByteArray multipartBoundary();

// The part head and the closing tail for a file name and a boundary.
QByteArray multipartHead(const QByteArray& boundary, const QString& fileName);
QByteArray multipartTail(const QByteArray& boundary);

class MultipartBody final : public QIODevice {
  Q_OBJECT

 public:
  MultipartBody(QByteArray head, const QString& path, qint64 size, QByteArray tail, std::shared_ptr<Transfer> transfer,
                Progress onProgress, QObject* parent = nullptr);

  // Opens the file for reading; false when it cannot be read.
  bool open(OpenMode mode) override;
  bool isSequential() const override { return true; }
  qint64 size() const override { return _head.size() + _size + _tail.size(); }
  qint64 bytesAvailable() const override;
  bool atEnd() const override;

  // The file bytes handed on so far.
  qint64 sent() const { return _sent; }
  // Why the stream stopped early: cancelled, or the file changed (invalid).
  std::optional<FileIssue> failure() const { return _failure; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  qint64 _fail(FileIssue issue);

  QByteArray _head;
  QFile _file;
  qint64 _size;
  QByteArray _tail;
  std::shared_ptr<Transfer> _transfer;
  Progress _onProgress;
  qint64 _position = 0;  // over head, file part and tail
  qint64 _sent = 0;
  std::optional<FileIssue> _failure;
};

}  // namespace pellix
