/*
 * Ties the two route names to their QML views and builds the demo page's controller over its own
 * LabDocuments.
 */
#include "preview_routes.h"

#include "document_page.h"
#include "navigator.h"
#include "upload_tile.h"

#include <QUrl>

namespace pellix::screens {

void definePreviewRoutes(Navigator& navigator) {
  navigator.define(kPreviewRoute, QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Preview/qml/PreviewView.qml")));
  navigator.define(kDocumentRoute, QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Preview/qml/DocumentView.qml")));
}

DocumentPage* makeDocumentPage(Attachment attachment, engine::Messenger* messenger) {
  // Created without a parent, so the caller takes ownership.
  return new DocumentPage(attachment, LabDocuments(messenger));
}

}  // namespace pellix::screens
