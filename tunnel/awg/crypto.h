// The primitives of the protocol, each from OpenSSL 3 (libsodium for
// XChaCha20-Poly1305); nothing here computes a primitive itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace pellix::awg::crypto {

using Key = std::array<std::uint8_t, 32>;
using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t tagSize = 16;

// Zeroes memory the compiler may not elide.
void wipe(void* data, std::size_t size);
template <class T>
void wipe(T& object) {
  wipe(&object, sizeof object);
}

void randomBytes(std::span<std::uint8_t> out);

// A fresh private key and its public key.
void generateKeypair(Key& privateKey, Key& publicKey);
// The public key of a private key; false when OpenSSL refuses it.
bool publicKey(const Key& privateKey, Key& out);
// X25519; false on failure, including a low-order peer key (all-zero result).
bool x25519(const Key& privateKey, const Key& peerPublic, Key& out);

// BLAKE2s-256 over the concatenation of the parts.
void hash(std::uint8_t out[32], std::initializer_list<Bytes> parts);
// Keyed BLAKE2s with a 16-byte output (the protocol's MAC).
void mac(std::uint8_t out[16], Bytes key, std::initializer_list<Bytes> parts);
// HMAC over BLAKE2s-256.
void hmac(std::uint8_t out[32], Bytes key, std::initializer_list<Bytes> parts);

// ChaCha20-Poly1305 (RFC 8439) with a 12-byte nonce.
bool sealWithNonce(std::uint8_t* out, const Key& key, const std::uint8_t nonce[12], Bytes plaintext, Bytes ad);
bool openWithNonce(std::uint8_t* out, const Key& key, const std::uint8_t nonce[12], Bytes ciphertext, Bytes ad);

// ChaCha20-Poly1305 with the nonce 4 zero bytes + the little-endian counter.
// `out` holds plaintext.size() + 16 bytes; may equal the plaintext buffer.
bool seal(std::uint8_t* out, const Key& key, std::uint64_t counter, Bytes plaintext, Bytes ad);
// `out` holds ciphertext.size() - 16 bytes; false when the tag does not verify.
bool open(std::uint8_t* out, const Key& key, std::uint64_t counter, Bytes ciphertext, Bytes ad);

// XChaCha20-Poly1305 (24-byte nonce), for cookie replies.
bool xseal(std::uint8_t* out, const Key& key, const std::uint8_t nonce[24], Bytes plaintext, Bytes ad);
bool xopen(std::uint8_t* out, const Key& key, const std::uint8_t nonce[24], Bytes ciphertext, Bytes ad);

// Constant-time equality.
bool equal(const void* a, const void* b, std::size_t size);
bool isZero(const void* a, std::size_t size);

}  // namespace pellix::awg::crypto
