#include "awg/replay.h"

#include <algorithm>

namespace pellix::awg {

bool ReplayFilter::validate(std::uint64_t counter, std::uint64_t limit) {
  if (counter >= limit) return false;
  std::uint64_t block = counter / blockBits;
  if (counter > _last) {
    // Moving forward: clear the blocks the window slides over.
    std::uint64_t current = _last / blockBits;
    std::uint64_t diff = std::min<std::uint64_t>(block - current, ringBlocks);
    for (std::uint64_t i = 1; i <= diff; ++i) _ring[(current + i) % ringBlocks] = 0;
    _last = counter;
  } else if (_last - counter > windowSize) {
    return false;
  }
  std::uint64_t bit = 1ull << (counter % blockBits);
  std::uint64_t& slot = _ring[block % ringBlocks];
  bool fresh = (slot & bit) == 0;
  slot |= bit;
  return fresh;
}

void ReplayFilter::reset() {
  _last = 0;
  for (auto& b : _ring) b = 0;
}

}  // namespace pellix::awg
