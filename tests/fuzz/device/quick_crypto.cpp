// The device's crypto for this target, linked in place of the library's
// awg/crypto.cpp: the same primitives (that file is compiled in here), with
// two changes that keep every input cheap and repeatable:
//  - random bytes come from a generator the target reseeds per input, so
//    the handshake each input starts with is the same every time;
//  - the results of X25519 and of the handshake's hashes and MACs are kept,
//    so repeating that handshake costs lookups, not curve arithmetic and
//    cipher contexts. What a datagram brings still gets computed.
// Every name of awg/crypto.cpp is defined here, so the linker never pulls
// that file from the library (a missing one would fail the link).
#include "awg/crypto.h"

// What crypto.cpp includes, first, so the renames below touch only its own text.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <cstring>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#define hash computeHash
#define mac computeMac
#define hmac computeHmac
#define randomBytes systemRandomBytes
#define generateKeypair systemGenerateKeypair
#define publicKey computePublicKey
#define x25519 computeX25519
#include "awg/crypto.cpp"
#undef randomBytes
#undef generateKeypair
#undef publicKey
#undef x25519
#undef hash
#undef mac
#undef hmac

#include "quick_crypto.h"

namespace pellix::awg::crypto {

namespace {

std::mutex gMutex;
std::uint64_t gState = 1;

// Results by their inputs. Looked up by a hash and compared word by word,
// not with memcmp or std::map: the fuzzer traces every memcmp, which would
// cost more than the crypto saved.
class Kept {
 public:
  bool find(const std::string& key, std::uint8_t* out, std::size_t size, bool& ok) const {
    auto it = _entries.find(hashOf(key));
    if (it == _entries.end() || !same(it->second.key, key) || it->second.out.size() != size) return false;
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(it->second.out[i]);
    ok = it->second.ok;
    return true;
  }
  void keep(std::string key, const std::uint8_t* out, std::size_t size, bool ok) {
    if (_entries.size() >= (1u << 16)) _entries.clear();
    std::uint64_t h = hashOf(key);
    _entries[h] = {std::move(key), std::string(reinterpret_cast<const char*>(out), size), ok};
  }

 private:
  struct Entry {
    std::string key, out;
    bool ok;
  };
  static std::uint64_t hashOf(const std::string& key) {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ull;
    return h;
  }
  static bool same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
  }
  std::unordered_map<std::uint64_t, Entry> _entries;
};

Kept gKept;

std::uint64_t next() {  // splitmix64
  std::uint64_t z = (gState += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::string keyOf(char kind, std::initializer_list<Bytes> parts) {
  std::string k(1, kind);
  for (auto p : parts) {
    auto n = static_cast<std::uint32_t>(p.size());
    k.append(reinterpret_cast<const char*>(&n), sizeof n);
    k.append(reinterpret_cast<const char*>(p.data()), p.size());
  }
  return k;
}

// Runs `compute` (which fills out[0, size) and says whether it worked)
// unless the same inputs were seen before.
template <class Compute>
bool kept(std::string key, std::uint8_t* out, std::size_t size, Compute compute) {
  bool ok = false;
  {
    std::lock_guard lock(gMutex);
    if (gKept.find(key, out, size, ok)) return ok;
  }
  ok = compute();
  std::lock_guard lock(gMutex);
  gKept.keep(std::move(key), out, size, ok);
  return ok;
}

Bytes bytesOf(const Key& k) { return {k.data(), k.size()}; }

}  // namespace

void reseedRandom(std::uint64_t seed) {
  std::lock_guard lock(gMutex);
  gState = seed;
}

void randomBytes(std::span<std::uint8_t> out) {
  std::lock_guard lock(gMutex);
  for (std::size_t i = 0; i < out.size(); i += 8) {
    std::uint64_t r = next();
    std::memcpy(out.data() + i, &r, std::min<std::size_t>(8, out.size() - i));
  }
}

bool publicKey(const Key& privateKey, Key& out) {
  return kept(keyOf('p', {bytesOf(privateKey)}), out.data(), out.size(),
              [&] { return computePublicKey(privateKey, out); });
}

void generateKeypair(Key& privateKey, Key& publicKeyOut) {
  randomBytes(privateKey);
  if (!publicKey(privateKey, publicKeyOut)) throw std::runtime_error("keypair");
}

bool x25519(const Key& privateKey, const Key& peerPublic, Key& out) {
  return kept(keyOf('x', {bytesOf(privateKey), bytesOf(peerPublic)}), out.data(), out.size(),
              [&] { return computeX25519(privateKey, peerPublic, out); });
}

void hash(std::uint8_t out[32], std::initializer_list<Bytes> parts) {
  std::string key = keyOf('h', parts);
  kept(std::move(key), out, 32, [&] {
    computeHash(out, parts);
    return true;
  });
}

void mac(std::uint8_t out[16], Bytes key, std::initializer_list<Bytes> parts) {
  std::string k = keyOf('m', {key}) + keyOf('.', parts);
  kept(std::move(k), out, 16, [&] {
    computeMac(out, key, parts);
    return true;
  });
}

void hmac(std::uint8_t out[32], Bytes key, std::initializer_list<Bytes> parts) {
  std::string k = keyOf('k', {key}) + keyOf('.', parts);
  kept(std::move(k), out, 32, [&] {
    computeHmac(out, key, parts);
    return true;
  });
}

}  // namespace pellix::awg::crypto
