// The preview pages' routes: the navigator names them, and the thread view
// pushes their controllers.
#pragma once

#include "core/entry.h"
#include "preview_source.h"

namespace pellix::screens {

class Navigator;
class DocumentPage;

// Defines "preview" (PreviewPage) and "document" (DocumentPage).
void definePreviewRoutes(Navigator& navigator);

// The demo document page of a demonstration attachment, ready to push on
// the route "document". `messenger` may be null (then the PDF fails).
DocumentPage* makeDocumentPage(Attachment attachment, engine::Messenger* messenger);

}  // namespace pellix::screens
