/*
 * Checks a page request, computes the image size and carries a render's result back to the caller.
 * acceptPdfCall either answers the call itself or returns a request whose answer is still owed. A
 * result may travel as bytes through encodePdfOutcome and decodePdfOutcome before answerPdf turns
 * it into the reply.
 */
#include "pdf.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pellix::host {

std::optional<PdfRequest> takePdfRequest(const engine::Value& arguments) {
  const engine::Value* bytes = arguments.find("bytes");
  const engine::Value* index = arguments.find("index");
  // The kinds must match exactly: an index sent as int64 is refused, since asInt32 returns nullptr
  // for it.
  if (!bytes || !index || !bytes->asBytes() || !index->asInt32()) return std::nullopt;
  const engine::Bytes& b = *bytes->asBytes();
  if (b.empty() || b.size() > kMaxPdfBytes) return std::nullopt;
  return PdfRequest{b, *index->asInt32()};
}

std::optional<ImageSize> pdfImageSize(float width, float height) {
  // Written so that NaN fails every test.
  if (!(width >= 1 && height >= 1 && width <= kMaxPageSide && height <= kMaxPageSide)) return std::nullopt;
  // Small pages are enlarged too. A 601 by 1200 page has scale 1.5 and gives 901 by 1800, because
  // 901.5 is truncated.
  double scale = kImageLongSide / std::max<double>(width, height);
  auto side = [scale](float v) {
    double d = static_cast<double>(v) * scale;
    // A very thin page, such as 1 by 100,000, would truncate to width 0; the floor keeps it at 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(d));
  };
  return ImageSize{side(width), side(height)};
}

engine::Bytes encodePdfOutcome(const PdfOutcome& outcome) {
  std::string head = outcome.png ? "ok " + std::to_string(outcome.count) : outcome.code;
  head += '\n';
  engine::Bytes out(head.begin(), head.end());
  if (outcome.png) out.insert(out.end(), outcome.png->begin(), outcome.png->end());
  return out;
}

PdfOutcome decodePdfOutcome(const engine::Bytes& bytes) {
  PdfOutcome out;
  // The longest heads in use, such as "encrypted" or "ok 300", fit well within 16 bytes, so a
  // large input without a line break is not scanned to its end.
  auto newline = std::find(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 16), '\n');
  if (newline == bytes.end() || *newline != '\n') return out;
  const std::string head(bytes.begin(), newline);
  if (head == "complex" || head == "encrypted") {
    out.code = head;
    return out;
  }
  std::int32_t count = 0;
  const char* digits = head.c_str() + 3;
  auto [end, ec] = std::from_chars(digits, head.c_str() + head.size(), count);
  if (head.rfind("ok ", 0) != 0 || ec != std::errc() || end != head.c_str() + head.size() || count < 1 ||
      count > kMaxPdfPages)
    return out;
  // Everything after the first line is taken as the PNG, even when empty; answerPdf turns an empty
  // one into an error.
  out.png = engine::Bytes(newline + 1, bytes.end());
  out.count = count;
  return out;
}

void answerPdf(engine::MethodResult& result, PdfOutcome outcome) {
  if (outcome.png && !outcome.png->empty() && outcome.png->size() <= kMaxPngBytes) {
    result.success(engine::Map{{"image", std::move(*outcome.png)}, {"count", outcome.count}});
    return;
  }
  // An empty or oversized PNG also ends here, with the code left in the outcome, which is "pdf" by
  // default.
  result.error(outcome.code, "Cannot render document");
}

std::optional<PdfRequest> acceptPdfCall(const engine::MethodCall& call, engine::MethodResult& result) {
  if (call.method != "page") {
    result.notImplemented();
    return std::nullopt;
  }
  std::optional<PdfRequest> request = takePdfRequest(call.arguments);
  if (!request) result.error("input", "Invalid input");
  return request;
}

}  // namespace pellix::host
