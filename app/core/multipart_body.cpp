/*
 * Frames one file as a multipart form upload and streams it as a read-only sequential device.
 * Head, file bytes and tail form one run of bytes; `_position` counts across all three and picks
 * the source of the next copy. Head and tail must be built with the same boundary, or the receiver
 * cannot find the end of the part. A cancelled transfer or a short file sets `_failure`, and from
 * then on every read fails.
 */
#include "core/multipart_body.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace pellix {

QByteArray multipartBoundary() {
  QByteArray random(24, '\0');
  // The 24 bytes are filled as six 32-bit words. Their Base64 is 32 characters without padding, so
  // the boundary has 6 + 32 = 38.
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(random.data()),
                                       reinterpret_cast<quint32*>(random.data() + random.size()));
  return QByteArrayLiteral("Pellix") + random.toBase64(QByteArray::Base64UrlEncoding);
}

QByteArray multipartHead(const QByteArray& boundary, const QString& fileName) {
  return QByteArrayLiteral("--") + boundary + QByteArrayLiteral("\r\n") +
         QByteArrayLiteral("Content-Disposition: form-data; name=\"filename\"; filename=\"") + fileName.toUtf8() +
         QByteArrayLiteral("\"\r\n") + QByteArrayLiteral("Content-Type: application/octet-stream\r\n\r\n");
}

QByteArray multipartTail(const QByteArray& boundary) {
  return QByteArrayLiteral("\r\n--") + boundary + QByteArrayLiteral("--\r\n");
}

MultipartBody::MultipartBody(QByteArray head, const QString& path, qint64 size, QByteArray tail,
                             std::shared_ptr<Transfer> transfer, Progress onProgress, QObject* parent)
    : QIODevice(parent),
      _head(std::move(head)),
      _file(path),
      _size(size),
      _tail(std::move(tail)),
      _transfer(std::move(transfer)),
      _onProgress(std::move(onProgress)) {}

bool MultipartBody::open(OpenMode mode) {
  if (mode != ReadOnly || !_file.open(QIODevice::ReadOnly)) return false;
  return QIODevice::open(mode);
}

qint64 MultipartBody::bytesAvailable() const {
  if (_failure) return 0;
  // QIODevice may hold bytes it read ahead. `_position` already counts them, so they are added
  // back.
  return size() - _position + QIODevice::bytesAvailable();
}

bool MultipartBody::atEnd() const { return _failure || (_position >= size() && QIODevice::bytesAvailable() == 0); }

qint64 MultipartBody::_fail(FileIssue issue) {
  if (!_failure) _failure = issue;
  setErrorString(QString::fromStdString(toString(issue)));
  return -1;
}

// With a head of 200, a file of 1000 and a tail of 50 bytes, a call for 4096 returns 1200 if the
// file read is full, the next call returns 50 and the third -1.
qint64 MultipartBody::readData(char* data, qint64 maxSize) {
  if (_failure) return -1;
  const qint64 headEnd = _head.size();
  const qint64 fileEnd = headEnd + _size;
  const qint64 total = size();
  if (_position >= total) return -1;

  qint64 done = 0;
  while (done < maxSize && _position < total) {
    if (_position < headEnd) {
      const qint64 n = std::min(maxSize - done, headEnd - _position);
      std::memcpy(data + done, _head.constData() + _position, size_t(n));
      _position += n;
      done += n;
    } else if (_position < fileEnd) {
      if (_transfer && _transfer->cancelled()) return _fail(FileIssue::cancelled);
      // A file that has grown is cut at `_size`, so the body keeps the length that `size`
      // announced.
      const qint64 want = std::min(maxSize - done, fileEnd - _position);
      const qint64 n = _file.read(data + done, want);
      // The file ended early or could not be read: it changed since it was picked.
      if (n <= 0) return _fail(FileIssue::invalid);
      _position += n;
      done += n;
      _sent += n;
      if (_onProgress) _onProgress(_sent);
      // One file chunk per call keeps the progress and cancel checks fine-grained.
      break;
    } else {
      const qint64 offset = _position - fileEnd;
      const qint64 n = std::min(maxSize - done, qint64(_tail.size()) - offset);
      std::memcpy(data + done, _tail.constData() + offset, size_t(n));
      _position += n;
      done += n;
    }
  }
  return done;
}

}  // namespace pellix
