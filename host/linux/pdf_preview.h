// "dev.pellix.lab/pdf" on Linux: pages rendered with Qt PDF in a child
// process, waited for on the global thread pool and killed at a time limit;
// the reply is sent from the UI thread.
#pragma once

#include "engine/method_channel.h"

#include <QString>

#include <memory>

namespace pellix::host {

// Registers the handler for the life of the channel object; pages are
// rendered by the pellix-pdf program at `rendererPath`.
std::unique_ptr<engine::MethodChannel> installPdfPreview(engine::Messenger& messenger, const QString& rendererPath);

}  // namespace pellix::host
