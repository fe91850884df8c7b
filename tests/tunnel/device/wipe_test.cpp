// What the library copied of a secret is wiped before its memory is freed:
// every C++ deallocation is scanned for the keys while the check is armed.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "awg/crypto.h"
#include "awg/device.h"
#include "fakes.h"
#include "profile/profile.h"

namespace {

// Bounds the needles of one test. The tests here add four and three, and TearDown starts the count
// again.
constexpr int maxNeedles = 8;
// A fixed array rather than a string, because needles are read inside operator delete, where code
// that allocates and frees would come back to the scan. The longest needle is a key in hex, 64
// characters.
struct Needle {
  char bytes[72];
  std::size_t size;
};
Needle g_needles[maxNeedles];
// Atomic because operator delete can run on any thread.
std::atomic<int> g_count{0};
std::atomic<bool> g_armed{false};
std::atomic<int> g_hits{0};

// Each block carries its size in front, so a freed block can be scanned whole.
constexpr std::size_t kPrefix = 16;

void scan(const char* p, std::size_t size) {
  if (!g_armed.load(std::memory_order_relaxed)) return;
  for (int i = 0; i < g_count.load(); ++i) {
    const Needle& n = g_needles[i];
    // std::search returns the end when nothing matches, so a block adds at most one hit per
    // needle, however often the needle occurs in it.
    if (std::search(p, p + size, n.bytes, n.bytes + n.size) != p + size) g_hits.fetch_add(1);
  }
}

// Called before g_armed is set, so scan() does not meet a slot that is still being filled.
void addNeedle(const void* data, std::size_t size) {
  int i = g_count.fetch_add(1);
  std::memcpy(g_needles[i].bytes, data, size);
  g_needles[i].size = size;
}

}  // namespace

// Replaces the allocator for the whole test program, the code under test included. It belongs with
// the delete below, which steps back kPrefix bytes from each pointer to find the size.
void* operator new(std::size_t n) {
  auto* block = static_cast<char*>(std::malloc(kPrefix + n));
  if (!block) throw std::bad_alloc();
  std::memcpy(block, &n, sizeof n);
  return block + kPrefix;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kPrefix;
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  // Has to run before free, after which the bytes may no longer be read.
  scan(block + kPrefix, size);
  std::free(block);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace pellix::testing {
namespace {

using awg::crypto::Key;

std::string hex(const Key& k) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (auto b : k) r += {d[b >> 4], d[b & 15]};
  return r;
}
std::string b64(const Key& k) {
  char out[64] = {};
  // 32 bytes become 44 characters and a terminating zero, which fits `out`.
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), k.data(), 32);
  return out;
}

class Wipe : public ::testing::Test {
 protected:
  // Also runs when an ASSERT leaves a test early with the check still armed.
  void TearDown() override {
    g_armed = false;
    g_count = 0;
    g_hits = 0;
  }
};

TEST_F(Wipe, ParsedProfileLeavesNoKeyBehind) {
  Key priv, pub, peerPriv, peerPub, psk, pskPub;
  awg::crypto::generateKeypair(priv, pub);
  awg::crypto::generateKeypair(peerPriv, peerPub);
  awg::crypto::generateKeypair(psk, pskPub);
  std::string text =
      "[Interface]\nPrivateKey = " + b64(priv) +
      "\nAddress = 10.8.0.2\nDNS = 10.8.0.1\nJc = 1\nJmin = 1\nJmax = 2\n[Peer]\nPublicKey = " + b64(peerPub) +
      "\nPresharedKey = " + b64(psk) + "\nAllowedIPs = 10.8.0.0/24\nEndpoint = gw.example.com:1\n";
  addNeedle(hex(priv).data(), 64);
  addNeedle(hex(psk).data(), 64);
  // 43 of the 44 characters: the last is the `=` padding, which a copy of the key need not carry.
  addNeedle(b64(priv).data(), 43);
  addNeedle(b64(psk).data(), 43);
  // Armed only now, since the strings that built the text and the needles held keys themselves and
  // have been freed by this point.
  g_armed = true;
  {
    // Everything made in this block is destroyed at its end, while the check is still armed.
    auto r = profile::parseProfile(text);
    ASSERT_TRUE(r.ok()) << r.error;
    auto copy = r.profile;  // copies wipe too
    // Shows that the profile really held a private key entry; otherwise finding no hits would
    // prove nothing.
    EXPECT_NE(copy.config.find("private_key="), std::string::npos);
    profile::Profile assigned;
    assigned = copy;
    assigned = profile::Profile();  // replaced text is wiped
    assigned = std::move(copy);
    assigned = r.profile;
  }
  g_armed = false;
  EXPECT_EQ(g_hits.load(), 0);
  awg::crypto::wipe(text.data(), text.size());
}

TEST_F(Wipe, ClosedDeviceLeavesNoKeyBehind) {
  using namespace std::chrono_literals;
  Key privA, pubA, privB, pubB, psk, pskPub;
  awg::crypto::generateKeypair(privA, pubA);
  awg::crypto::generateKeypair(privB, pubB);
  awg::crypto::generateKeypair(psk, pskPub);
  std::string configA = "private_key=" + hex(privA) + "\npublic_key=" + hex(pubB) + "\npreshared_key=" + hex(psk) +
                        "\nendpoint=B\nallowed_ip=10.0.0.1/32\n";
  std::string configB = "private_key=" + hex(privB) + "\npublic_key=" + hex(pubA) + "\npreshared_key=" + hex(psk) +
                        "\nallowed_ip=10.0.0.2/32\n";
  // Raw keys as well as hex, since a device works with the bytes while its configuration is text.
  // The preshared key is in both devices, so b is checked through it too.
  addNeedle(privA.data(), 32);
  addNeedle(psk.data(), 32);
  addNeedle(hex(privA).data(), 64);
  {
    auto ab = std::make_shared<Wire>(), ba = std::make_shared<Wire>();
    MemBind bindA{"B", ba, ab}, bindB{"A", ab, ba};
    FakeTun tunA, tunB;
    g_armed = true;
    {
      // The devices live in a block of their own, so their destructors run before the check is
      // disarmed.
      awg::Device a(tunA, bindA), b(tunB, bindB);
      ASSERT_FALSE(a.ipcSet(configA));
      ASSERT_FALSE(b.ipcSet(configB));
      ASSERT_FALSE(a.up());
      ASSERT_FALSE(b.up());
      // A packet has to cross first, so that the keys have been in use when the devices go away.
      tunA.inject(ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, "secret-free payload"));
      ASSERT_TRUE(tunB.waitFor(1));
      a.close();
      EXPECT_EQ(a.ipcGet().find("public_key"), std::string::npos);  // nothing left to show
    }
    g_armed = false;
  }
  EXPECT_EQ(g_hits.load(), 0);
  awg::crypto::wipe(configA.data(), configA.size());
  awg::crypto::wipe(configB.data(), configB.size());
}

}  // namespace
}  // namespace pellix::testing
