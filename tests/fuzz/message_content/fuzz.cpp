// A message's HTML, as any server or sender could make it, into the rich
// message model: no crash, no upload off the realm.
//
// Input: one setup byte (bit 0: parse without a realm, so no uploads),
// then the HTML.
#include <cstdint>
#include <string_view>

#include "../core/realm.h"
#include "core/message_content.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  if (size < 1) return 0;
  bool noRealm = data[0] & 1;
  std::string_view html(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<QUrl> base;
  if (!noRealm) base = fuzz::realm();
  MessageContent content = MessageContent::html(html, base);
  if (noRealm && !content.uploads().isEmpty()) std::abort();
  for (const Upload& u : content.uploads()) fuzz::checkUpload(u);
  for (const Paragraph& p : content.paragraphs()) {
    if (p.quote < 0) std::abort();
    (void)p.text();
  }
  (void)content.text();
  (void)content.preview();
  return 0;
}
