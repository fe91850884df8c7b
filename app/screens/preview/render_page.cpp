/*
 * Sends a PDF to the host over a method channel and checks both directions: signature, size and
 * index before the call, reply shape and page count after it.
 */
#include "render_page.h"

#include "core/fault.h"
#include "core/file_kind.h"
#include "engine/method_channel.h"

#include <string>
#include <string_view>

namespace pellix {

QCoro::Task<PageResult> renderPage(engine::Messenger* messenger, QByteArray bytes, int index) {
  // The signature first: a file that is no PDF is invalid whatever its size.
  checkBytes(std::string_view(bytes.constData(), size_t(bytes.size())), "application/pdf", "pdf");
  // Both bounds are inclusive: 52,428,800 bytes and index 299 pass, one more of either is `large`.
  if (bytes.size() > kMaxPdfBytes || index < 0 || index > kMaxPdfIndex) throw FileIssue::large;
  if (!messenger) throw PdfChannelError();

  engine::Value arguments =
      engine::Map{{"bytes", engine::Bytes(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                          reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size())},
                  {"index", std::int32_t(index)}};
  // The arguments hold their own copy by now, so this reference is released before the wait.
  bytes = QByteArray();
  engine::MethodChannel channel(*messenger, kPdfChannel);
  engine::Reply reply = co_await channel.invokeMethod("page", std::move(arguments));

  if (reply.status == engine::Reply::Status::error) {
    const std::string& code = reply.error.code;
    if (code == "encrypted") throw FileIssue::encrypted;
    if (code == "complex") throw FileIssue::complex;
    throw FileIssue::invalid;
  }
  // Neither success nor error means that the host gave no usable answer, which is the channel's
  // failure and not the document's.
  if (reply.status != engine::Reply::Status::success) throw PdfChannelError();

  const engine::Value* image = reply.value.find("image");
  const engine::Value* count = reply.value.find("count");
  if (!image || !count || !image->asBytes()) throw FileIssue::invalid;
  std::int64_t pages = 0;
  // The count is accepted as a 32-bit or 64-bit integer; other types make the reply invalid.
  if (const auto* c32 = count->asInt32()) {
    pages = *c32;
  } else if (const auto* c64 = count->asInt64()) {
    pages = *c64;
  } else {
    throw FileIssue::invalid;
  }
  if (pages > kMaxPdfPages) throw FileIssue::complex;
  // As `index` is at least 0, this also rejects a count of 0 or below. With the cap of 300 above,
  // the count fits the `int` cast.
  if (index >= pages) throw FileIssue::invalid;

  const engine::Bytes& png = *image->asBytes();
  co_return PageResult{int(pages), QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()))};
}

}  // namespace pellix
