// The sliding window of received counters (a ring of 64-bit blocks).
#pragma once

#include <cstdint>

namespace pellix::awg {

class ReplayFilter {
 public:
  static constexpr int blockBits = 64;
  static constexpr int ringBlocks = 2048 / blockBits;
  static constexpr std::uint64_t windowSize = (ringBlocks - 1) * blockBits;

  // Call after the packet authenticated: true (and remembered) when `counter` is
  // below `limit` and neither seen before nor older than the window.
  bool validate(std::uint64_t counter, std::uint64_t limit);
  void reset();

 private:
  std::uint64_t _last = 0;
  std::uint64_t _ring[ringBlocks]{};
};

}  // namespace pellix::awg
