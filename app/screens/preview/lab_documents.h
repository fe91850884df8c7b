// The two demonstration documents that ship with the app: a PDF rendered
// page by page through the host, and a docx read here as plain paragraphs
// and table rows. They come from the app's own assets, never a server.
#pragma once

#include "core/entry.h"
#include "render_page.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace pellix {
namespace engine {
class Messenger;
}
}  // namespace pellix

namespace pellix::screens {

inline constexpr qint64 kMaxLabAsset = 5'242'880;
inline constexpr qint64 kMaxLabDocumentXml = 524'288;

// A demonstration asset is missing, empty, too large or not what it claims.
class LabFormatError : public std::runtime_error {
 public:
  LabFormatError() : std::runtime_error("") {}
};

class LabDocuments {
 public:
  // `root` holds the assets: the app's resources unless a test says otherwise.
  explicit LabDocuments(engine::Messenger* messenger, QString root = QStringLiteral(":/assets/"));

  // The asset's bytes. Throws LabFormatError.
  QCoro::Task<QByteArray> read(Attachment attachment) const;
  // Page n of the demo PDF. Throws what renderPage throws, or LabFormatError.
  QCoro::Task<PageResult> page(int n) const;
  // The demo docx's body: one list per paragraph (one text) or per table
  // row (one text per cell). Throws LabFormatError.
  QCoro::Task<QList<QStringList>> meeting() const;

  // The body of a docx's "word/document.xml" (Qt-free parsing, any thread).
  static QList<QStringList> meetingBody(const QByteArray& docx);

 private:
  engine::Messenger* _messenger;
  QString _root;
};

}  // namespace pellix::screens
