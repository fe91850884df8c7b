/*
 * Wraps OpenSSL and libsodium behind small functions over byte spans. The algorithm objects are
 * fetched once, on first use, and shared by later calls, while each call creates its own context.
 * Hashes, MACs, random bytes and key generation throw when the library fails, because their
 * callers get no result to check; key agreement, sealing and opening return false instead. The
 * counter-based seal and open only build a nonce and pass on to the WithNonce pair.
 */
#include "awg/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace pellix::awg::crypto {

namespace {

struct Algorithms {
  EVP_MD* blake2s = nullptr;
  EVP_MAC* blake2sMac = nullptr;
  EVP_MAC* hmac = nullptr;
  EVP_CIPHER* chacha = nullptr;
};

// The static is initialised once even with several threads calling. If the setup throws, the next
// call tries again. The fetched objects are kept for the life of the process.
const Algorithms& algorithms() {
  static const Algorithms a = [] {
    Algorithms r;
    r.blake2s = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
    r.blake2sMac = EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr);
    r.hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    r.chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (!r.blake2s || !r.blake2sMac || !r.hmac || !r.chacha || sodium_init() < 0)
      throw std::runtime_error("crypto unavailable");
    return r;
  }();
  return a;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// Feeds the parts in order, so they authenticate as one run of bytes with no separators; callers
// must keep the boundaries unambiguous. Empty parts are skipped, as their data pointer may be
// null. A result of any length but outSize throws.
void runMac(EVP_MAC* algorithm, const OSSL_PARAM* params, std::uint8_t* out, std::size_t outSize, Bytes key,
            std::initializer_list<Bytes> parts) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(algorithm));
  std::size_t written = 0;
  if (!ctx || !EVP_MAC_init(ctx.get(), key.data(), key.size(), params)) throw std::runtime_error("mac init");
  for (auto p : parts)
    if (!p.empty() && !EVP_MAC_update(ctx.get(), p.data(), p.size())) throw std::runtime_error("mac update");
  if (!EVP_MAC_final(ctx.get(), out, &written, outSize) || written != outSize) throw std::runtime_error("mac final");
}

void nonceOf(std::uint64_t counter, std::uint8_t nonce[12]) {
  std::memset(nonce, 0, 4);
  // Least significant byte first: counter 0x0102 puts 02 in nonce[4] and 01 in nonce[5], with
  // zeros after.
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
}

}  // namespace

void wipe(void* data, std::size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

// Throws instead of returning a status, so a caller can't go on with an unfilled key or nonce.
void randomBytes(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) throw std::runtime_error("random");
}

bool publicKey(const Key& privateKey, Key& out) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  std::size_t len = out.size();
  return key && EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) == 1 && len == out.size();
}

void generateKeypair(Key& privateKey, Key& publicKeyOut) {
  randomBytes(privateKey);
  if (!publicKey(privateKey, publicKeyOut)) throw std::runtime_error("keypair");
}

// The result is wiped when derivation fails part way. If either key can't be loaded, out is left
// as it was, so callers must not read it after false.
bool x25519(const Key& privateKey, const Key& peerPublic, Key& out) {
  std::unique_ptr<EVP_PKEY, PkeyFree> mine(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  std::unique_ptr<EVP_PKEY, PkeyFree> theirs(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
  if (!mine || !theirs) return false;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  std::size_t len = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    wipe(out);
    return false;
  }
  // A low-order peer key gives an all-zero secret that does not depend on our private key, so it
  // counts as failure.
  return !isZero(out.data(), out.size());
}

void hash(std::uint8_t out[32], std::initializer_list<Bytes> parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned int len = 0;
  if (!ctx || !EVP_DigestInit_ex2(ctx.get(), algorithms().blake2s, nullptr)) throw std::runtime_error("hash");
  for (auto p : parts)
    if (!p.empty() && !EVP_DigestUpdate(ctx.get(), p.data(), p.size())) throw std::runtime_error("hash");
  if (!EVP_DigestFinal_ex(ctx.get(), out, &len) || len != 32) throw std::runtime_error("hash");
}

void mac(std::uint8_t out[16], Bytes key, std::initializer_list<Bytes> parts) {
  std::size_t size = 16;
  // The output size is an input to BLAKE2s itself, so this MAC differs from the first 16 bytes of
  // a 32-byte one. Both ends must ask for the same size.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  runMac(algorithms().blake2sMac, params, out, 16, key, parts);
}

void hmac(std::uint8_t out[32], Bytes key, std::initializer_list<Bytes> parts) {
  // A writable array because the parameter constructor takes a non-const pointer; the length 0
  // passed with it means the string is measured.
  char digest[] = "BLAKE2S-256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  runMac(algorithms().hmac, params, out, 32, key, parts);
}

bool sealWithNonce(std::uint8_t* out, const Key& key, const std::uint8_t nonce[12], Bytes plaintext, Bytes ad) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || !EVP_EncryptInit_ex2(ctx.get(), algorithms().chacha, key.data(), nonce, nullptr)) return false;
  // A null output marks these bytes as associated data: authenticated but not written out. They
  // have to go in before the plaintext.
  if (!ad.empty() && !EVP_EncryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size()))) return false;
  if (!plaintext.empty() &&
      !EVP_EncryptUpdate(ctx.get(), out, &len, plaintext.data(), static_cast<int>(plaintext.size())))
    return false;
  if (!EVP_EncryptFinal_ex(ctx.get(), out + plaintext.size(), &len)) return false;
  // The tag exists only after the final step and is placed right behind the ciphertext, so 32
  // bytes of plaintext fill 48 bytes of out.
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, tagSize, out + plaintext.size()) == 1;
}

bool openWithNonce(std::uint8_t* out, const Key& key, const std::uint8_t nonce[12], Bytes ciphertext, Bytes ad) {
  // Guards the subtraction below. Exactly 16 bytes is valid: an empty body with its tag, as in a
  // keepalive.
  if (ciphertext.size() < tagSize) return false;
  std::size_t bodySize = ciphertext.size() - tagSize;
  std::uint8_t tag[tagSize];
  std::memcpy(tag, ciphertext.data() + bodySize, tagSize);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || !EVP_DecryptInit_ex2(ctx.get(), algorithms().chacha, key.data(), nonce, nullptr)) return false;
  if (!ad.empty() && !EVP_DecryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size()))) return false;
  if (bodySize && !EVP_DecryptUpdate(ctx.get(), out, &len, ciphertext.data(), static_cast<int>(bodySize))) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, tagSize, tag) != 1) return false;
  // The decrypted bytes are in out before the tag is compared here, so a mismatch wipes them to
  // keep unauthenticated data from the caller.
  if (EVP_DecryptFinal_ex(ctx.get(), out + bodySize, &len) != 1) {
    wipe(out, bodySize);
    return false;
  }
  return true;
}

// A counter must not be used twice with one key: ChaCha20 would repeat its keystream and expose
// both plaintexts. The caller does the counting.
bool seal(std::uint8_t* out, const Key& key, std::uint64_t counter, Bytes plaintext, Bytes ad) {
  std::uint8_t nonce[12];
  nonceOf(counter, nonce);
  return sealWithNonce(out, key, nonce, plaintext, ad);
}

bool open(std::uint8_t* out, const Key& key, std::uint64_t counter, Bytes ciphertext, Bytes ad) {
  std::uint8_t nonce[12];
  nonceOf(counter, nonce);
  return openWithNonce(out, key, nonce, ciphertext, ad);
}

bool xseal(std::uint8_t* out, const Key& key, const std::uint8_t nonce[24], Bytes plaintext, Bytes ad) {
  // Called only for its side effect: the first call runs sodium_init, which has to come before
  // other libsodium use.
  algorithms();
  unsigned long long len = 0;
  return crypto_aead_xchacha20poly1305_ietf_encrypt(out, &len, plaintext.data(), plaintext.size(), ad.data(), ad.size(),
                                                    nullptr, nonce, key.data()) == 0;
}

bool xopen(std::uint8_t* out, const Key& key, const std::uint8_t nonce[24], Bytes ciphertext, Bytes ad) {
  algorithms();
  unsigned long long len = 0;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out, &len, nullptr, ciphertext.data(), ciphertext.size(), ad.data(),
                                                    ad.size(), nonce, key.data()) == 0;
}

bool equal(const void* a, const void* b, std::size_t size) { return CRYPTO_memcmp(a, b, size) == 0; }

bool isZero(const void* a, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(a);
  std::uint8_t acc = 0;
  // Reads all bytes without an early exit, so the time taken does not show where a secret's first
  // non-zero byte lies.
  for (std::size_t i = 0; i < size; ++i) acc |= p[i];
  return acc == 0;
}

}  // namespace pellix::awg::crypto
