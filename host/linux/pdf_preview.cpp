// A job: the handler checks the call and copies the bytes on the UI thread;
// the pool thread loads, checks and renders; the answer goes back through a
// queued call on a context object of the UI thread, and is dropped when
// that object is gone (the program is shutting down).
#include "pdf_preview.h"

#include "core/names.h"
#include "core/pdf.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPdfDocument>
#include <QPointer>
#include <QThreadPool>

namespace pellix::host {
namespace {

PdfOutcome renderPage(PdfRequest request)
{
    PdfOutcome out;
    QByteArray data(reinterpret_cast<const char *>(request.bytes.data()), qsizetype(request.bytes.size()));
    request.bytes.clear();
    request.bytes.shrink_to_fit();
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    if (doc.error() == QPdfDocument::Error::IncorrectPassword) {
        out.code = "encrypted";
        return out;
    }
    if (doc.status() != QPdfDocument::Status::Ready)
        return out;
    const int count = doc.pageCount();
    if (count > kMaxPdfPages) {
        out.code = "complex";
        return out;
    }
    if (request.index < 0 || request.index >= count)
        return out;
    QSizeF page = doc.pagePointSize(request.index);
    std::optional<ImageSize> size = pdfImageSize(float(page.width()), float(page.height()));
    if (!size)
        return out;
    QImage image = doc.render(request.index, QSize(int(size->width), int(size->height)));
    if (image.isNull())
        return out;
    QByteArray png;
    QBuffer pngOut(&png);
    pngOut.open(QIODevice::WriteOnly);
    // Quality 80 is zlib level 1: a page is mostly flat colour, so the PNG
    // stays far below its bound, and the first page shows about a third
    // sooner than at the default level (bench/preview).
    if (!image.save(&pngOut, "PNG", 80))
        return out;
    out.png = engine::Bytes(png.begin(), png.end());
    out.count = count;
    return out;
}

class PdfJobs : public QObject {
public:
    using QObject::QObject;
};

} // namespace

std::unique_ptr<engine::MethodChannel> installPdfPreview(engine::Messenger &messenger)
{
    auto channel = std::make_unique<engine::MethodChannel>(messenger, std::string(kPdfChannel));
    // Lives as long as the application; replies to it are dropped after.
    auto *context = new PdfJobs(QCoreApplication::instance());
    channel->setMethodCallHandler([context](const engine::MethodCall &call, std::shared_ptr<engine::MethodResult> result) {
        std::optional<PdfRequest> request = acceptPdfCall(call, *result);
        if (!request)
            return;
        QPointer<PdfJobs> ui(context);
        QThreadPool::globalInstance()->start([ui, result, request = std::move(*request)]() mutable {
            PdfOutcome outcome = renderPage(std::move(request));
            if (!ui)
                return;
            QMetaObject::invokeMethod(
                ui.data(), [result, outcome = std::move(outcome)]() mutable { answerPdf(*result, std::move(outcome)); },
                Qt::QueuedConnection);
        });
    });
    return channel;
}

} // namespace pellix::host
