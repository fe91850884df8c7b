// Image decoding with resolution limits, off the UI thread: the preview
// page's photos and PDF pages and every thumbnail decode through it.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace pellix::screens {

inline constexpr int kMaxImageSide = 20'000;
inline constexpr qint64 kMaxImagePixels = 32'000'000;
inline constexpr int kPhotoSide = 4'096;
inline constexpr int kPdfPageSide = 2'200;
inline constexpr int kThumbnailSide = 840;

// The bytes are no image the decoder can read.
class DecodeError : public std::runtime_error {
 public:
  DecodeError() : std::runtime_error("image cannot be decoded") {}
};

// The size an image of `size` is decoded at for a longest side of `longest`:
// the longer side (width on a tie) shrinks to `longest`, the other follows
// the aspect ratio; smaller images keep their size.
QSize decodeTarget(QSize size, int longest);

// Reads the encoded size first (FileIssue::large outside 1..20,000 per side
// or above 32,000,000 pixels), then decodes the first frame at decodeTarget.
// Runs on the thread pool; throws FileIssue::large or DecodeError.
QCoro::Task<QImage> decodeImage(QByteArray bytes, int longest);

}  // namespace pellix::screens
