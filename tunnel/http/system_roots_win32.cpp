// Windows keeps its trusted roots in the certificate store, not in files:
// the ROOT store of the current user, which also shows the machine's roots
// and those a user imported. OpenSSL's default paths are kept as well, for
// an installation that ships its own bundle.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "http/system_roots.h"

namespace pellix::tunnel::http {

bool trustSystemRoots(SSL_CTX* ctx) {
  SSL_CTX_set_default_verify_paths(ctx);
  ERR_clear_error();  // a missing default bundle is no failure here
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
  if (!roots) return false;
  int added = 0;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(roots, nullptr); cert;
       cert = CertEnumCertificatesInStore(roots, cert)) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, long(cert->cbCertEncoded));
    if (!x) continue;
    // A root that is there already (from the default paths) is no failure.
    if (X509_STORE_add_cert(store, x) == 1) ++added;
    X509_free(x);
  }
  ERR_clear_error();
  CertCloseStore(roots, 0);
  return added > 0;
}

}  // namespace pellix::tunnel::http
