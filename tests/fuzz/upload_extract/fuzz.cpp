// The uploads a message links or shows, from any HTML, and the parsing of
// one link: only files on the realm, no crash.
//
// Input: the HTML; its first line is also tried as a link on its own.
#include <cstdint>
#include <string_view>

#include "../core/realm.h"
#include "core/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  std::string_view html(reinterpret_cast<const char*>(data), size);
  {
    const HtmlFragment fragment(html);
    const QList<Upload> uploads = Upload::extract(fragment, fuzz::realm());
    for (int i = 0; i < uploads.size(); ++i) {
      fuzz::checkUpload(uploads[i]);
      for (int j = 0; j < i; ++j)
        if (uploads[j].uri == uploads[i].uri) std::abort();  // distinct by address
    }
  }
  std::string_view link = html.substr(0, html.find('\n'));
  bool may = Upload::mayBeUpload(link);
  QString text = QString::fromUtf8(link.data(), qsizetype(link.size()));
  if (auto u = Upload::parse(fuzz::realm(), text)) {
    if (!may) std::abort();  // the quick test must never skip a real upload
    fuzz::checkUpload(*u);
  }
  (void)withoutDirectionMarks(text);
  return 0;
}
