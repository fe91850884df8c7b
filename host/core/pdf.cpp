/*
 * Checks a page request, computes the image size and turns a render outcome into the channel
 * reply. A rejected call is answered on the spot; an accepted one is handed back, and its outcome
 * later goes to answerPdf.
 */
#include "pdf.h"

#include <algorithm>
#include <cmath>

namespace pellix::host {

std::optional<PdfRequest> takePdfRequest(const engine::Value &arguments)
{
    const engine::Value *bytes = arguments.find("bytes");
    const engine::Value *index = arguments.find("index");
    // The index must be an int32; an int64 is refused even if its value is small. Its range is not
    // checked here.
    if (!bytes || !index || !bytes->asBytes() || !index->asInt32())
        return std::nullopt;
    const engine::Bytes &b = *bytes->asBytes();
    if (b.empty() || b.size() > kMaxPdfBytes)
        return std::nullopt;
    return PdfRequest{b, *index->asInt32()};
}

std::optional<ImageSize> pdfImageSize(float width, float height)
{
    // Written so that NaN fails every test.
    if (!(width >= 1 && height >= 1 && width <= kMaxPageSide && height <= kMaxPageSide))
        return std::nullopt;
    // Smaller pages are enlarged too: 900 by 600 gives scale 2 and an image of 1800 by 1200.
    double scale = kImageLongSide / std::max<double>(width, height);
    auto side = [scale](float v) {
        double d = static_cast<double>(v) * scale;
        // A very narrow page could truncate to 0: width 1 beside height 100,000 scales to 0.018
        // and is raised to 1.
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(d));
    };
    return ImageSize{side(width), side(height)};
}

void answerPdf(engine::MethodResult &result, PdfOutcome outcome)
{
    // A missing, empty or oversized PNG becomes an error with the outcome's code, "pdf" unless the
    // job set another.
    if (outcome.png && !outcome.png->empty() && outcome.png->size() <= kMaxPngBytes) {
        result.success(engine::Map{{"image", std::move(*outcome.png)}, {"count", outcome.count}});
        return;
    }
    result.error(outcome.code, "Cannot render document");
}

// An empty return means the call has been answered; otherwise the caller still owes the answer.
std::optional<PdfRequest> acceptPdfCall(const engine::MethodCall &call, engine::MethodResult &result)
{
    if (call.method != "page") {
        result.notImplemented();
        return std::nullopt;
    }
    std::optional<PdfRequest> request = takePdfRequest(call.arguments);
    if (!request)
        result.error("input", "Invalid input");
    return request;
}

} // namespace pellix::host
