// The device target's crypto stand-in (quick_crypto.cpp).
#pragma once

#include <cstdint>

namespace pellix::awg::crypto {

// Restarts the random byte sequence, so what follows replays the same way.
void reseedRandom(std::uint64_t seed);

}  // namespace pellix::awg::crypto
