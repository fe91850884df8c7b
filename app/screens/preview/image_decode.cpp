#include "image_decode.h"

#include "core/fault.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace pellix::screens {
namespace {

struct Decoded {
  QImage image;
  std::optional<FileIssue> issue;
};

// Runs on a pool thread. The reader, its device and the bytes all end with
// this function, whatever the outcome.
Decoded decode(QByteArray bytes, int longest) {
  QBuffer device(&bytes);
  device.open(QIODevice::ReadOnly);
  QImageReader reader(&device);
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (!size.isValid()) return {QImage(), std::nullopt};
  const qint64 w = size.width(), h = size.height();
  if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels)
    return {QImage(), FileIssue::large};
  const QSize target = decodeTarget(size, longest);
  if (target != size) reader.setScaledSize(target);
  QImage image = reader.read();
  return {std::move(image), std::nullopt};
}

// Some decoders (PNG among them) read the whole image before scaling it,
// at up to 8 bytes a pixel for 16-bit channels. Our own limits come first,
// so the decoder's allocation limit only has to admit the largest image
// they let through; Qt's default refuses a 16-bit 20,000 x 1,600 photo.
void admitLargestImage() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr int kNeededMiB = int((kMaxImagePixels * 8 + (1 << 20) - 1) >> 20);
    QImageReader::setAllocationLimit(std::max(QImageReader::allocationLimit(), kNeededMiB));
  });
}

}  // namespace

QSize decodeTarget(QSize size, int longest) {
  const int w = size.width(), h = size.height();
  if (w >= h && w > longest) {
    const int th = std::max(1, int(std::lround(double(h) * longest / w)));
    return {longest, th};
  }
  if (h > w && h > longest) {
    const int tw = std::max(1, int(std::lround(double(w) * longest / h)));
    return {tw, longest};
  }
  return size;
}

QCoro::Task<QImage> decodeImage(QByteArray bytes, int longest) {
  admitLargestImage();
  // A named future: a temporary inside the co_await is not safe with g++ 12.
  QFuture<Decoded> work = QtConcurrent::run(decode, std::move(bytes), longest);
  Decoded out = co_await work;
  if (out.issue) throw *out.issue;
  if (out.image.isNull()) throw DecodeError();
  co_return std::move(out.image);
}

}  // namespace pellix::screens
