// "dev.pellix.lab/pdf": the argument checks, the limits, the image size and
// the reply of one render job. The rendering itself is the platform's.
#pragma once

#include "engine/codec.h"
#include "engine/method_result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pellix::host {

inline constexpr std::size_t kMaxPdfBytes = 52'428'800;
inline constexpr std::int32_t kMaxPdfPages = 300;
inline constexpr double kMaxPageSide = 100'000;
inline constexpr double kImageLongSide = 1'800;
inline constexpr std::size_t kMaxPngBytes = 20'971'520;

struct PdfRequest {
  engine::Bytes bytes;
  std::int32_t index = 0;
};

// The job's own copy of the call's document and page, or nothing when the
// call must be answered "input" / "Invalid input".
std::optional<PdfRequest> takePdfRequest(const engine::Value& arguments);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The image size for a page of the given size, longer side scaled to 1,800
// before truncation; nothing when the page is outside 1..100,000 (NaN too).
std::optional<ImageSize> pdfImageSize(float width, float height);

// What a job ends with: the PNG and the page count, or the error code.
struct PdfOutcome {
  std::string code = "pdf";
  std::optional<engine::Bytes> png;
  std::int32_t count = 0;
};

// A render that a platform runs out of process comes back as bytes: a
// first line "ok <count>" followed by the PNG, or a line with the error
// code. Anything else, or a code the channel does not answer, reads as "pdf".
engine::Bytes encodePdfOutcome(const PdfOutcome& outcome);
PdfOutcome decodePdfOutcome(const engine::Bytes& bytes);

// Checks the PNG's size and sends the success reply or the error.
void answerPdf(engine::MethodResult& result, PdfOutcome outcome);

// The immediate part of the handler: a method other than "page" is not
// implemented, a bad argument is "input"; otherwise the request is returned
// for the platform to render.
std::optional<PdfRequest> acceptPdfCall(const engine::MethodCall& call, engine::MethodResult& result);

}  // namespace pellix::host
