#include "wipe.h"

#include <openssl/crypto.h>

namespace pellix::tunnel {

void wipe(std::string& text) noexcept {
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace pellix::tunnel
