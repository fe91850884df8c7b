// The signature check on downloaded bytes, for every extension and a few
// server media types: passes or throws one FileIssue, in both forms.
//
// Input: an extension byte, a media type byte, then the file's bytes.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "core/file_kind.h"
#include "core/upload.h"

namespace {

const char* const kExtensions[] = {"docx", "xlsx", "doc",  "xls", "pdf", "png", "jpg", "jpeg",
                                   "gif",  "webp", "DOCX", "Pdf", "txt", "",    "zip", "bin"};
const char* const kTypes[] = {"",
                              "application/octet-stream",
                              "application/pdf",
                              "image/png",
                              "image/jpeg; charset=binary",
                              "image/gif",
                              "image/webp",
                              "application/zip",
                              "application/msword",
                              "application/vnd.ms-excel",
                              "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                              "text/html",
                              " IMAGE/PNG ;x=y",
                              "binary/octet-stream",
                              "application/force-download"};

template <class F>
std::optional<pellix::FileIssue> issueOf(F f) {
  try {
    f();
  } catch (pellix::FileIssue issue) {
    return issue;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  if (size < 2) return 0;
  const char* ext = kExtensions[data[0] % std::size(kExtensions)];
  const char* mime = kTypes[data[1] % std::size(kTypes)];
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  auto plain = issueOf([&] { checkBytes(bytes, mime, ext); });
  auto qt = issueOf([&] {
    checkBytes(FileResult{QByteArray(bytes.data(), qsizetype(bytes.size())), QString::fromUtf8(mime)},
               QString::fromUtf8(ext));
  });
  if (plain != qt) std::abort();  // the Qt form is the same check
  if (plain && *plain != FileIssue::invalid && *plain != FileIssue::encrypted) std::abort();
  return 0;
}
