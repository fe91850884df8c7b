/*
 * Keeps a user's photo in step with the avatar book and paints it as a circle. A new book or user,
 * or a change the book reports, leads to _fetch(), which drops the old image and starts _run() to
 * fetch the bytes and decode them on a pool thread. Each fetch raises _ticket, and _run() checks
 * it after both waits, so a late photo never lands on another user.
 */
#include "user_photo.h"

#include "core/avatar_book.h"
#include "faces.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace pellix::screens {

namespace {

// Decodes to the photo width, after checking the stated size.
QImage decodePhoto(QByteArray bytes) {
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > 8192 || size.height() > 8192) return {};
  const int w = UserPhoto::kDecodeWidth;
  // Keeps the proportions: 400 x 300 becomes 112 x 84. A 2000 x 1 strip would round down to height
  // 0, so the height is held at 1 or more.
  reader.setScaledSize(QSize(w, qMax(1, size.height() * w / qMax(1, size.width()))));
  return reader.read();
}

}  // namespace

UserPhoto::UserPhoto(QObject* parent) : QObject(parent) {}

QObject* UserPhoto::bookObject() const { return _book.data(); }
void UserPhoto::setBookObject(QObject* book) { setBook(qobject_cast<AvatarBook*>(book)); }

void UserPhoto::setBook(AvatarBook* book) {
  // _started lets the first call through even when it passes the default value, here a null book.
  if (_book == book && _started) return;
  QObject::disconnect(_bookLink);
  QObject::disconnect(_addressLink);
  _book = book;
  if (book) {
    _bookLink = connect(book, &AvatarBook::generationChanged, this, &UserPhoto::refresh);
    _addressLink = connect(book, &AvatarBook::addressChanged, this, [this](qint64 userId) {
      if (userId == _userId) refresh();
    });
  }
  Q_EMIT inputChanged();
  _fetch();
}

void UserPhoto::setUserId(qint64 id) {
  if (_userId == id && _started) return;
  _userId = id;
  Q_EMIT inputChanged();
  _fetch();
}

void UserPhoto::setName(const QString& name) {
  if (_name == name) return;
  _name = name;
  Q_EMIT inputChanged();
}

void UserPhoto::setDark(bool dark) {
  if (_dark == dark) return;
  _dark = dark;
  Q_EMIT inputChanged();
}

QString UserPhoto::initials() const { return screens::initials(_name); }
QColor UserPhoto::fill() const { return photoFill(_userId, _dark); }
QColor UserPhoto::initialsColor() const { return photoInitialsColor(_userId, _dark); }

void UserPhoto::refresh() {
  if (!_book) return;
  // A new generation fetches again even at the same address, which gives an earlier failed fetch
  // another try.
  if (_book->generation() != _retry || _book->url(_userId) != _uri) _fetch();
}

void UserPhoto::_fetch() {
  _started = true;
  const quint64 ticket = ++_ticket;
  if (!_image.isNull()) {
    _image = {};
    Q_EMIT imageChanged();
  }
  // The ticket has already moved, so removing the book also discards a fetch still running.
  if (!_book) return;
  // Noted before the request, so a change in the book during the download still differs in
  // refresh().
  _retry = _book->generation();
  _uri = _book->url(_userId);
  ++_fetches;
  _run(ticket, _book, _userId);
}

QCoro::Task<> UserPhoto::_run(quint64 ticket, QPointer<AvatarBook> book, qint64 userId) {
  QPointer<UserPhoto> self(this);
  std::optional<QByteArray> bytes = co_await book->fetch(userId);
  // Missing or empty bytes end quietly, with no image set and the initials still showing.
  if (!self || self->_ticket != ticket || !bytes || bytes->isEmpty()) co_return;
  QImage image = co_await QtConcurrent::run(decodePhoto, *bytes);
  if (!self || self->_ticket != ticket || image.isNull()) co_return;
  self->_image = std::move(image);
  Q_EMIT self->imageChanged();
}

RoundImage::RoundImage(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void RoundImage::setImage(const QImage& image) {
  _image = image;
  Q_EMIT imageChanged();
  update();
}

void RoundImage::paint(QPainter* painter) {
  if (_image.isNull()) return;
  const QRectF box(0, 0, width(), height());
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath circle;
  circle.addEllipse(box);
  painter->setClipPath(circle);
  // Cover: scale the shorter side to the box and centre the rest.
  const QSizeF scaled = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
  // A 200 x 100 image in a 50 x 50 box scales to 100 x 50 and starts at x = -25; the clip hides
  // the overhang.
  const QRectF target((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2, scaled.width(),
                      scaled.height());
  painter->drawImage(target, _image);
}

}  // namespace pellix::screens
