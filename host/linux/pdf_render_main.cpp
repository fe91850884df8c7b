// pellix-pdf: renders one PDF page in a process of its own.
//
//   pellix-pdf <index>  < document bytes  > outcome (see encodePdfOutcome)
//
// Qt PDF cannot be interrupted, and some damaged documents make it loop
// for ever; the host kills this process at its time limit instead. A crash
// or a kill leaves no outcome, which the host answers as "pdf".
#include "core/pdf.h"
#include "documents/worker_limits.h"

#include <QBuffer>
#include <QImage>
#include <QPdfDocument>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

using namespace pellix::host;

// Far above a 50 MiB document with a page of 1,800 pixels and the Qt
// libraries mapped; a document that would expand without bound fails.
constexpr std::uint64_t kMemoryCap = 1ull << 30;
// A second line behind the host's kill, for a host that is gone.
constexpr rlim_t kCpuSeconds = 60;

PdfOutcome renderPage(QByteArray& document, std::int32_t index) {
  PdfOutcome out;
  QBuffer buffer(&document);
  buffer.open(QIODevice::ReadOnly);
  QPdfDocument doc;
  doc.load(&buffer);
  if (doc.error() == QPdfDocument::Error::IncorrectPassword) {
    out.code = "encrypted";
    return out;
  }
  if (doc.status() != QPdfDocument::Status::Ready) return out;
  const int count = doc.pageCount();
  if (count > kMaxPdfPages) {
    out.code = "complex";
    return out;
  }
  if (index < 0 || index >= count) return out;
  QSizeF page = doc.pagePointSize(index);
  std::optional<ImageSize> size = pdfImageSize(float(page.width()), float(page.height()));
  if (!size) return out;
  QImage image = doc.render(index, QSize(int(size->width), int(size->height)));
  if (image.isNull()) return out;
  QByteArray png;
  QBuffer pngOut(&png);
  pngOut.open(QIODevice::WriteOnly);
  // Quality 80 is zlib level 1: a page is mostly flat colour, so the PNG
  // stays far below its bound, and the first page shows about a third
  // sooner than at the default level (bench/preview).
  if (!image.save(&pngOut, "PNG", 80)) return out;
  out.png = pellix::engine::Bytes(png.begin(), png.end());
  out.count = count;
  return out;
}

bool readDocument(QByteArray& document) {
  char chunk[65536];
  // One byte beyond the limit is enough to know it is too large.
  while (std::size_t(document.size()) <= kMaxPdfBytes) {
    std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
    if (n == 0) break;
    document.append(chunk, qsizetype(n));
  }
  return !std::ferror(stdin) && !document.isEmpty() && std::size_t(document.size()) <= kMaxPdfBytes;
}

bool writeAll(const pellix::engine::Bytes& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Goes with the host. The signal follows the thread that started us,
  // which waits for us until we end, so it fires only when the host dies.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  pellix::capWorkerMemory(kMemoryCap);
  rlimit cpu{kCpuSeconds, kCpuSeconds};
  setrlimit(RLIMIT_CPU, &cpu);

  if (argc != 2) return 2;
  std::int32_t index = 0;
  const char* end = argv[1] + std::strlen(argv[1]);
  auto [last, ec] = std::from_chars(argv[1], end, index);
  if (ec != std::errc() || last != end) return 2;

  QByteArray document;
  if (!readDocument(document)) return 3;
  // Ends without taking the document apart: that is wasted time.
  std::_Exit(writeAll(encodePdfOutcome(renderPage(document, index))) ? 0 : 3);
}
