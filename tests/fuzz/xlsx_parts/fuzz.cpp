// The xlsx reader on packages built from the input's parts ("name", a line
// break, the content; parts apart by "\n--part--\n"), stored with correct
// CRCs, so the fuzzer works on the XML and the relationships.
#include <span>

#include "../office/office_fuzz.h"
#include "../office/stored_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  std::string zip = fuzz::storedZip(fuzz::splitParts({reinterpret_cast<const char*>(data), size}));
  fuzz::parseOffice(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size(), FileKind::xlsx);
  return 0;
}
