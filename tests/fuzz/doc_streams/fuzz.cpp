// The doc reader on compound files built from the input's streams ("name",
// a line break, the content; streams apart by "\n--part--\n"), so the
// fuzzer works on the reader's records rather than on the container.
#include "../office/compound_writer.h"
#include "../office/office_fuzz.h"
#include "../office/stored_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  std::string file = fuzz::compoundFile(fuzz::splitParts({reinterpret_cast<const char*>(data), size}));
  fuzz::parseOffice(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), FileKind::doc);
  return 0;
}
