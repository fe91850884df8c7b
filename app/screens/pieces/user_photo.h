// A user's photo from the avatar book: the controller behind UserPhoto.qml.
// It fetches again when the user, the book, the book's generation or the
// book's address for the user changes; until an image has decoded, the view
// shows the initials on the user's tinted disc.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pellix {
class AvatarBook;
}

namespace pellix::screens {

class UserPhoto : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(UserPhotoController)
  Q_PROPERTY(QObject* book READ bookObject WRITE setBookObject NOTIFY inputChanged)
  Q_PROPERTY(qint64 userId READ userId WRITE setUserId NOTIFY inputChanged)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY inputChanged)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY inputChanged)
  Q_PROPERTY(QString initials READ initials NOTIFY inputChanged)
  Q_PROPERTY(QColor fill READ fill NOTIFY inputChanged)
  Q_PROPERTY(QColor initialsColor READ initialsColor NOTIFY inputChanged)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
  Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
  Q_PROPERTY(QString imageKey READ imageKey NOTIFY inputChanged)

 public:
  // Photos are decoded at this width and scaled into the circle.
  static constexpr int kDecodeWidth = 112;

  explicit UserPhoto(QObject* parent = nullptr);

  void setBook(AvatarBook* book);
  AvatarBook* book() const { return _book; }
  QObject* bookObject() const;
  void setBookObject(QObject* book);
  qint64 userId() const { return _userId; }
  void setUserId(qint64 id);
  const QString& name() const { return _name; }
  void setName(const QString& name);
  bool dark() const { return _dark; }
  void setDark(bool dark);

  QString initials() const;
  QColor fill() const;
  QColor initialsColor() const;
  QString imageKey() const { return QStringLiteral("photo-%1").arg(_userId); }
  bool hasImage() const { return !_image.isNull(); }
  const QImage& image() const { return _image; }
  // How many fetches this photo started (tests).
  int fetches() const { return _fetches; }

  // Compares the book with what the last load knew; fetches again when it differs.
  Q_INVOKABLE void refresh();

 Q_SIGNALS:
  void inputChanged();
  void imageChanged();

 private:
  void _fetch();
  QCoro::Task<> _run(quint64 ticket, QPointer<AvatarBook> book, qint64 userId);

  QPointer<AvatarBook> _book;
  QMetaObject::Connection _bookLink;
  QMetaObject::Connection _addressLink;
  qint64 _userId = 0;
  QString _name;
  bool _dark = false;
  bool _started = false;
  std::optional<QUrl> _uri;  // the book's address at the last load
  quint64 _retry = 0;        // the book's generation at the last load
  quint64 _ticket = 0;
  int _fetches = 0;
  QImage _image;
};

// Paints a QImage covering its square, clipped to a circle.
class RoundImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
 public:
  explicit RoundImage(QQuickItem* parent = nullptr);
  const QImage& image() const { return _image; }
  void setImage(const QImage& image);
  void paint(QPainter* painter) override;
 Q_SIGNALS:
  void imageChanged();

 private:
  QImage _image;
};

}  // namespace pellix::screens
