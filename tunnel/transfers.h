// File transfers through a registered tunnel: a download of one upload
// into memory, an upload of one local file streamed from disk, their
// progress and their cancellation.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "records.h"

namespace pellix::tunnel {

inline constexpr std::int64_t kDownloadCap = 52'428'800;
inline constexpr std::int64_t kUploadCap = 104'857'600;
inline constexpr std::size_t kUploadAnswerCap = 65'536;

// How long a transfer may go without moving a byte before it is given up.
// A slow link that keeps moving is not cut off. Tests shorten these.
struct TransferLimits {
  std::chrono::milliseconds downloadIdle{45'000};
  std::chrono::milliseconds uploadIdle{240'000};
};
TransferLimits& transferLimits();

struct Download {
  int status = 503;
  std::string bytes;
  std::string mediaType;
  Download() = default;
  Download(Download&&) = default;
  ~Download();
};

Download receiveFile(const Call& call);
Result sendFile(const Call& call);
Result uploadProgress(const Call& call);
Result cancelFile(const Call& call);

// The part head of the upload's multipart body.
std::string multipartHead(const std::string& boundary, const std::string& name);
std::string multipartTail(const std::string& boundary);

}  // namespace pellix::tunnel
