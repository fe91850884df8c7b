// Pieces of the BIFF8 reader that tests reach directly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pellix {

// The number of an RK value (an integer or the high half of a double,
// optionally divided by 100).
double rkNumber(uint32_t rk);

// Reads shared strings across the SST record and its CONTINUE records.
class SharedReader {
 public:
  explicit SharedReader(const std::vector<std::span<const uint8_t>>& chunks);
  uint8_t byte();
  uint16_t word();
  void skip(uint64_t n);
  std::string string();

 private:
  const std::vector<std::span<const uint8_t>>& _chunks;
  size_t _chunk = 0;
  size_t _pos = 0;
};

}  // namespace pellix
