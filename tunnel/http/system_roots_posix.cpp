#include <openssl/ssl.h>

#include "http/system_roots.h"

namespace pellix::tunnel::http {

// The system's store is OpenSSL's default directory and bundle.
bool trustSystemRoots(SSL_CTX* ctx) { return SSL_CTX_set_default_verify_paths(ctx) == 1; }

}  // namespace pellix::tunnel::http
