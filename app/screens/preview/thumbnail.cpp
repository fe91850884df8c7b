/*
 * Loads and decodes one picture through the shared image queue. A tile or raw bytes set the
 * loader, and `start` queues a single job once QML has completed the object. From then on the
 * source is frozen. The job holds its own copies and a guarded pointer, so it may outlive the
 * thumbnail.
 */
#include "thumbnail.h"

#include "image_decode.h"
#include "image_queue.h"
#include "upload_tile.h"

#include <algorithm>

namespace pellix::screens {
namespace {

QCoro::Task<QByteArray> givenBytes(QByteArray bytes, std::shared_ptr<Transfer>) { co_return bytes; }

}  // namespace

double thumbnailRatio(std::optional<double> aspect, const QImage& image) {
  double r = 1.6;
  if (aspect && *aspect > 0) {
    r = *aspect;
  } else if (!image.isNull() && image.height() > 0) {
    r = double(image.width()) / image.height();
  }
  // A 400 × 100 image gives 4.0 and is held to 2.3.
  return std::clamp(r, 0.85, 2.3);
}

Thumbnail::Thumbnail(QObject* parent) : QObject(parent) {}

Thumbnail::Thumbnail(Loader loader, std::optional<double> aspect, QObject* parent)
    : QObject(parent), _loader(std::move(loader)), _aspect(aspect) {}

Thumbnail::~Thumbnail() {
  // The job shares this transfer, so it sees the cancellation even after the object is gone.
  _transfer->cancel();
  _image = QImage();
}

void Thumbnail::setTile(UploadTile* tile) {
  if (_tile == tile || _started) return;
  _tile = tile;
  if (tile) {
    _loader = tile->thumbnailLoader();
    _aspect = tile->upload().aspect;
  }
  Q_EMIT sourceChanged();
  Q_EMIT changed();
  // Before completion the source is only stored, and `componentComplete` starts it.
  if (_complete) start();
}

void Thumbnail::setBytes(const QByteArray& bytes) {
  if (_started) return;
  _bytes = bytes;
  _loader = [bytes](std::shared_ptr<Transfer> t) { return givenBytes(bytes, std::move(t)); };
  // Clearing the aspect lets the decoded picture decide the ratio.
  _aspect.reset();
  Q_EMIT sourceChanged();
  if (_complete) start();
}

void Thumbnail::start() {
  if (_started || !_loader) return;
  _started = true;
  QPointer<Thumbnail> self(this);
  Loader loader = _loader;
  std::shared_ptr<Transfer> transfer = _transfer;
  ImageQueue::images().add([self, loader, transfer] { return job(self, loader, transfer); });
}

QCoro::Task<> Thumbnail::job(QPointer<Thumbnail> self, Loader loader, std::shared_ptr<Transfer> transfer) {
  // Closed while the job waited for its turn.
  if (transfer->cancelled() || !self) co_return;
  try {
    QByteArray bytes = co_await loader(transfer);
    // The thumbnail can be destroyed during any wait, so both conditions are checked again after
    // each one before `self` is used.
    if (!self || transfer->cancelled()) co_return;
    QImage image = co_await decodeImage(std::move(bytes), kThumbnailSide);
    if (!self || transfer->cancelled()) co_return;
    self->_image = std::move(image);
    Q_EMIT self->changed();
  } catch (...) {
    // A failure caused by cancelling is not shown as a failed picture.
    if (self && !transfer->cancelled()) {
      self->_failed = true;
      Q_EMIT self->changed();
    }
  }
}

}  // namespace pellix::screens
