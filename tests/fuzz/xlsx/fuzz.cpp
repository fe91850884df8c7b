// The xlsx reader over any bytes: the document or one FileIssue.
#include "../office/office_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pellix::fuzz::parseOffice(data, size, pellix::FileKind::xlsx);
  return 0;
}
