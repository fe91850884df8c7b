// A picture loaded and decoded in the background through the app's image
// queue: an upload's thumbnail in a message, or a picture inside a docx.
// Made by QML inside the view that shows it: destroying it cancels its
// download and drops its image.
#pragma once

#include "core/transfer.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::screens {

class UploadTile;

// The box ratio of a thumbnail: the given aspect, else the image's, else
// 1.6; always clamped to 0.85..2.3.
double thumbnailRatio(std::optional<double> aspect, const QImage& image);

class Thumbnail : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_MOC_INCLUDE("upload_tile.h")
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  // One of the two sources: an upload tile (its server thumbnail) ...
  Q_PROPERTY(pellix::screens::UploadTile* tile READ tile WRITE setTile NOTIFY sourceChanged)
  // ... or bytes already at hand (a docx picture).
  Q_PROPERTY(QByteArray bytes READ bytes WRITE setBytes NOTIFY sourceChanged)
  Q_PROPERTY(double ratio READ ratio NOTIFY changed)
  Q_PROPERTY(QImage image READ image NOTIFY changed)
  Q_PROPERTY(bool ready READ ready NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)

 public:
  // Gives the image bytes; the transfer aborts a running download.
  using Loader = std::function<QCoro::Task<QByteArray>(std::shared_ptr<Transfer>)>;

  explicit Thumbnail(QObject* parent = nullptr);
  Thumbnail(Loader loader, std::optional<double> aspect, QObject* parent = nullptr);
  ~Thumbnail() override;

  UploadTile* tile() const { return _tile; }
  void setTile(UploadTile* tile);
  QByteArray bytes() const { return _bytes; }
  void setBytes(const QByteArray& bytes);

  double ratio() const { return thumbnailRatio(_aspect, _image); }
  QImage image() const { return _image; }
  bool ready() const { return !_image.isNull(); }
  bool failed() const { return _failed; }
  const std::shared_ptr<Transfer>& transfer() const { return _transfer; }

  // Queues the job once; QML starts it when the view is complete.
  void start();

  void classBegin() override {}
  void componentComplete() override {
    _complete = true;
    start();
  }

 Q_SIGNALS:
  void sourceChanged();
  void changed();

 private:
  static QCoro::Task<> job(QPointer<Thumbnail> self, Loader loader, std::shared_ptr<Transfer> transfer);

  Loader _loader;
  std::optional<double> _aspect;
  QPointer<UploadTile> _tile;
  QByteArray _bytes;
  std::shared_ptr<Transfer> _transfer = std::make_shared<Transfer>();
  QImage _image;
  bool _failed = false;
  bool _started = false;
  bool _complete = false;
};

}  // namespace pellix::screens
