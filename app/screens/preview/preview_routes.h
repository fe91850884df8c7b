// The preview pages' routes: the navigator names them, and the thread view
// pushes their controllers.
#pragma once

#include "core/entry.h"
#include "preview_source.h"

#include <QString>

namespace pellix::screens {

class Navigator;
class DocumentPage;

// The route of the attachment preview (PreviewPage) and of the demo
// document page (DocumentPage).
inline const QString kPreviewRoute = QStringLiteral("preview");
inline const QString kDocumentRoute = QStringLiteral("document");

// Defines "preview" (PreviewPage) and "document" (DocumentPage).
void definePreviewRoutes(Navigator& navigator);

// The demo document page of a demonstration attachment, ready to push on
// the route "document". `messenger` may be null (then the PDF fails).
DocumentPage* makeDocumentPage(Attachment attachment, engine::Messenger* messenger);

}  // namespace pellix::screens
