/*
 * Clears memory through OPENSSL_cleanse, which is not optimised away as a plain memset may be.
 */
#include "wipe.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace pellix::tunnel {

void wipe(std::string& text) noexcept {
  // Brings spare capacity into reach without reallocating.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void wipeBytes(void* data, std::size_t size) noexcept { OPENSSL_cleanse(data, size); }

void reserveWiped(std::string& text, std::size_t size) {
  if (text.capacity() >= size) return;
  std::string bigger;
  // At least doubles: capacity 100 asked for 120 reserves 200.
  bigger.reserve(std::max(size, text.capacity() * 2));
  bigger.append(text);
  wipe(text);
  text.swap(bigger);
}

}  // namespace pellix::tunnel
