// Little-endian fields of the compound file, Word 97 and BIFF8 structures,
// read with their bounds checked: a field past the end is an invalid file.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "core/fault.h"

namespace pellix::le {

inline uint8_t u8(std::span<const uint8_t> b, uint64_t at) {
  if (at >= b.size()) throw FileIssue::invalid;
  return b[at];
}

inline uint16_t u16(std::span<const uint8_t> b, uint64_t at) {
  if (at + 2 > b.size()) throw FileIssue::invalid;
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

inline uint32_t u32(std::span<const uint8_t> b, uint64_t at) {
  if (at + 4 > b.size()) throw FileIssue::invalid;
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline double f64(std::span<const uint8_t> b, uint64_t at) {
  if (at + 8 > b.size()) throw FileIssue::invalid;
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[at + i];
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

}  // namespace pellix::le
