// The system's certificate authorities for a TLS context; the platform file
// behind it is picked by CMake.
#pragma once

typedef struct ssl_ctx_st SSL_CTX;

namespace pellix::tunnel::http {

// Makes `ctx` trust the system's roots; false when none could be loaded.
bool trustSystemRoots(SSL_CTX* ctx);

}  // namespace pellix::tunnel::http
