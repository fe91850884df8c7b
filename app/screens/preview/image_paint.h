// Paints a decoded image fitted whole into the item (contain, centred,
// smooth scaling): the viewer's page and every thumbnail.
#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace pellix::screens {

class ImagePaint : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
  // The fitted image's size, for the views that frame it.
  Q_PROPERTY(QSizeF paintedSize READ paintedSize NOTIFY imageChanged)
  // White under the image: a PDF page's transparent background reads as paper.
  Q_PROPERTY(bool paper READ paper WRITE setPaper NOTIFY imageChanged)

 public:
  explicit ImagePaint(QQuickItem* parent = nullptr);
  QImage image() const { return _image; }
  void setImage(const QImage& image);
  QSizeF paintedSize() const;
  bool paper() const { return _paper; }
  void setPaper(bool paper);
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void imageChanged();

 private:
  QRectF _fitted() const;
  QImage _image;
  bool _paper = false;
};

}  // namespace pellix::screens
