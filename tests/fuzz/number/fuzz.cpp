// The display text of a stored number under any format id, date system and
// format code, as the xlsx and xls readers pass them.
//
// Input: 4 bytes format id (little-endian, signed), 1 flag byte (bit 0: the
// 1904 date system, bit 1: a format code is given), then the stored value,
// a NUL, and the format code.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/fault.h"
#include "documents/number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  std::uint32_t raw = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
                      std::uint32_t(data[3]) << 24;
  int formatId;
  std::memcpy(&formatId, &raw, sizeof formatId);
  int dateSystem = data[4] & 1 ? 1904 : 1900;
  std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
  std::string_view value = rest.substr(0, rest.find('\0'));
  std::optional<std::string_view> code;
  if (data[4] & 2 && value.size() < rest.size()) code = rest.substr(value.size() + 1);
  try {
    (void)pellix::_number(value, formatId, dateSystem, code);
  } catch (pellix::FileIssue) {
  }
  double v;
  if (rest.size() >= sizeof v) {
    std::memcpy(&v, rest.data(), sizeof v);
    (void)pellix::numberText(v);
  }
  return 0;
}
