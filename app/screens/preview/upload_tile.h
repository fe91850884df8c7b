// One file linked from a message, inside its bubble: a photo as a
// thumbnail, any other file as a row with its kind badge. Tapping it opens
// the preview page. The thread view makes one per upload, keyed by `key`.
#pragma once

#include "core/conversation.h"
#include "core/upload.h"
#include "preview_routes.h"
#include "preview_source.h"
#include "thumbnail.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pellix {
class LiveChats;
}

namespace pellix::screens {

class PreviewPage;

class UploadTile : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the thread view")
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(bool photo READ photo CONSTANT)
  Q_PROPERTY(QString hint READ hint CONSTANT)
  Q_PROPERTY(QString key READ key CONSTANT)
  Q_PROPERTY(QString accessibleName READ accessibleName CONSTANT)
  Q_PROPERTY(int badgeGlyph READ badgeGlyph CONSTANT)
  // Invalid for `other`: the view then uses the palette's muted colour.
  Q_PROPERTY(QColor badgeColor READ badgeColor CONSTANT)

 public:
  UploadTile(Upload upload, LiveChats* live, ConversationPtr conversation, qint64 messageId, PreviewContext context,
             QObject* parent = nullptr);

  const Upload& upload() const { return _upload; }
  QString name() const { return _upload.name; }
  bool photo() const { return _upload.kind == FileKind::photo; }
  // "Формат не поддерживается" for `other`, else the label and "  ·  Просмотреть".
  QString hint() const;
  // The thumbnail address of a photo, else the upload's address.
  QString key() const;
  QString accessibleName() const { return QStringLiteral("Увеличить ") + _upload.name; }
  int badgeGlyph() const;
  QColor badgeColor() const;

  // The server's thumbnail first, the file itself when that fails.
  Thumbnail::Loader thumbnailLoader() const;

  // The preview page this tile opens (owned by the caller until pushed).
  PreviewPage* makePreview() const;
  // A tap: pushes the preview page on the navigator.
  Q_INVOKABLE void open();

 private:
  Upload _upload;
  QPointer<LiveChats> _live;
  ConversationPtr _conversation;
  qint64 _messageId;
  PreviewContext _context;
};

}  // namespace pellix::screens
