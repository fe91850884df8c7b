/*
 * Scales the held image to fit the item and paints it there. The rectangle is worked out afresh
 * from the current sizes on each use, so what is painted and what paintedSize() reports agree.
 */
#include "image_paint.h"

#include <QPainter>

#include <algorithm>

namespace pellix::screens {

ImagePaint::ImagePaint(QQuickItem* parent) : QQuickPaintedItem(parent) {
  // paintedSize depends on the item's size too, so a resize must announce it or bound views keep
  // the old frame.
  connect(this, &QQuickItem::widthChanged, this, &ImagePaint::imageChanged);
  connect(this, &QQuickItem::heightChanged, this, &ImagePaint::imageChanged);
}

void ImagePaint::setImage(const QImage& image) {
  _image = image;
  Q_EMIT imageChanged();
  update();
}

void ImagePaint::setPaper(bool paper) {
  if (_paper == paper) return;
  _paper = paper;
  Q_EMIT imageChanged();
  update();
}

QRectF ImagePaint::_fitted() const {
  if (_image.isNull() || width() <= 0 || height() <= 0) return {};
  // The smaller ratio keeps both sides inside: 400 x 200 in a 200 x 200 item gives s = 0.5, drawn
  // 200 x 100 at (0, 50).
  const double s = std::min(width() / _image.width(), height() / _image.height());
  const QSizeF size(_image.width() * s, _image.height() * s);
  return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

QSizeF ImagePaint::paintedSize() const { return _fitted().size(); }

void ImagePaint::paint(QPainter* painter) {
  if (_image.isNull()) return;
  const QRectF target = _fitted();
  if (_paper) painter->fillRect(target, Qt::white);
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter->drawImage(target, _image);
}

}  // namespace pellix::screens
