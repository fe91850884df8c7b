// One page of a PDF as a PNG, rendered by the host program on the channel
// "dev.pellix.lab/pdf". The request and the reply are checked here; every
// failure of the document becomes a FileIssue.
#pragma once

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace pellix {

namespace engine {
class Messenger;
}

inline constexpr const char* kPdfChannel = "dev.pellix.lab/pdf";
inline constexpr qint64 kMaxPdfBytes = 52'428'800;
inline constexpr int kMaxPdfIndex = 299;
inline constexpr int kMaxPdfPages = 300;

// The document's page count and the PNG of the requested page.
struct PageResult {
  int count = 0;
  QByteArray png;
};

// The channel itself failed: nobody answers on the host side, or the host
// has no messenger at all. Not a FileIssue: the caller decides.
class PdfChannelError : public std::runtime_error {
 public:
  PdfChannelError() : std::runtime_error("pdf channel unavailable") {}
};

// Renders page `index` (from 0) of `bytes`. Throws FileIssue::invalid,
// large, complex or encrypted, or PdfChannelError. `messenger` may be null
// (no host channels): that is a PdfChannelError.
QCoro::Task<PageResult> renderPage(engine::Messenger* messenger, QByteArray bytes, int index);

}  // namespace pellix
