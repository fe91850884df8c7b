// The stored credential: its keys, and saving and restoring a session
// against an in-memory store (the keyring itself: keyring_test.cpp).
#include "core/session_vault.h"

#include "core/fault.h"
#include "core/local_lab.h"
#include "core/route_gate.h"
#include "core/session.h"
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pellix {
namespace {

using testing::await;
using testing::failureOf;
using testing::MemoryStore;

// The lab origin in direct mode has a fixed key of its own. With the other mode, or on port 8443,
// the same host falls back to the general pattern of mode plus authority. An explicit :443 gives
// the same key as no port, so both spellings of an origin find one record.
TEST(SessionVaultKey, NamesModeAndAuthority) {
  struct Case {
    const char* origin;
    RouteMode mode;
    const char* key;
  };
  const Case cases[] = {
      {"https://chat.pellix.test", RouteMode::direct, "pellix.session.v2.direct.chat.pellix.test"},
      {"https://chat.pellix.test", RouteMode::amnezia, "pellix.session.v2.amnezia.chat.pellix.test"},
      {"https://chat.pellix.test:8443", RouteMode::direct, "pellix.session.v2.direct.chat.pellix.test:8443"},
      {"https://chat.pellix.test:443", RouteMode::direct, "pellix.session.v2.direct.chat.pellix.test"},
      {"https://lab.pellix.localhost:18443", RouteMode::direct, "pellix.lab.session.v1"},
      {"https://lab.pellix.localhost:18443", RouteMode::amnezia,
       "pellix.session.v2.amnezia.lab.pellix.localhost:18443"},
      {"https://lab.pellix.localhost:8443", RouteMode::direct, "pellix.session.v2.direct.lab.pellix.localhost:8443"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SessionVault::key(QUrl(c.origin), c.mode), c.key) << c.origin;
  }
  // Ties the literal lab address in the table to the constant. If the constant moved, the
  // fixed-key row would no longer describe the lab.
  EXPECT_EQ(LabTransport::origin(), QUrl("https://lab.pellix.localhost:18443"));
}

// GoogleTest builds a new fixture for each test, so the store starts empty with its counters at
// zero. Sessions talk to LocalLab::exchange through a demo gate.
class SessionVaultTest : public ::testing::Test {
 protected:
  // Stops after discovery, which is the state restore() needs: a known origin but no user. await()
  // rethrows, so a failed discovery ends the test here.
  std::unique_ptr<ZulipSession> discovered(const QUrl& origin = LocalLab::originA()) {
    auto session = std::make_unique<ZulipSession>(RouteGate::demo(&LocalLab::exchange));
    await(session->discover(origin, RouteMode::direct));
    return session;
  }
  std::unique_ptr<ZulipSession> signedIn(const QUrl& origin = LocalLab::originA()) {
    auto session = discovered(origin);
    await(session->signIn(LocalLab::demoEmail(), LocalLab::demoPassword()));
    return session;
  }
  // Has to match the default origin and the direct mode used by discovered(), because tests use it
  // to look into the store behind the vault's back.
  QString keyA() const { return SessionVault::key(LocalLab::originA(), RouteMode::direct); }

  MemoryStore store;
};

TEST_F(SessionVaultTest, SavedCredentialSignsInAgain) {
  auto first = signedIn();
  await(SessionVault::save(*first, store));
  ASSERT_TRUE(store.values.contains(keyA()));
  // Members in their order: origin, user, authorization.
  const std::string stored = store.values.value(keyA()).toStdString();
  // Compares the exact text, so a change in member order fails too. A plain nlohmann::json would
  // sort the names and put authorization first, hence ordered_json.
  EXPECT_EQ(stored, nlohmann::ordered_json({{"origin", LocalLab::originA().toString().toStdString()},
                                            {"user", 101},
                                            {"authorization", first->authorization()->toStdString()}})
                        .dump());

  // A fresh session that has not signed in, so the user and authorization checked below can come
  // from the stored record alone.
  auto second = discovered();
  EXPECT_TRUE(await(SessionVault::restore(*second, store)));
  EXPECT_TRUE(second->signedIn());
  EXPECT_EQ(second->userId(), 101);
  EXPECT_EQ(second->authorization(), first->authorization());
}

TEST_F(SessionVaultTest, SaveNeedsASignedInSession) {
  auto session = discovered();
  // failureOf() gives nullopt on success or on another exception type, so this fails in those
  // cases as well. The extra parentheses keep the comma in the template arguments from splitting
  // the macro's arguments.
  EXPECT_EQ((failureOf<void, Fault>(SessionVault::save(*session, store))), Fault::login);
  ZulipSession empty(RouteGate::demo(&LocalLab::exchange));
  EXPECT_EQ((failureOf<void, Fault>(SessionVault::save(empty, store))), Fault::login);
  // allowed() is about discovery, not sign-in: the discovered session passes although save() has
  // just refused it.
  EXPECT_FALSE(SessionVault::allowed(empty));
  EXPECT_TRUE(SessionVault::allowed(*session));
  // MemoryStore counts a write on entry, before it can fail, so zero means that save() refused
  // without calling the store.
  EXPECT_EQ(store.writes, 0);
}

TEST_F(SessionVaultTest, NoRecordOrNoRealmIsNotRestored) {
  auto session = discovered();
  EXPECT_FALSE(await(SessionVault::restore(*session, store)));
  ZulipSession empty(RouteGate::demo(&LocalLab::exchange));
  EXPECT_FALSE(await(SessionVault::restore(empty, store)));
  // The one read belongs to the discovered session. The empty one returns false without asking the
  // store.
  EXPECT_EQ(store.reads, 1);
}

TEST_F(SessionVaultTest, RefusedCredentialIsForgotten) {
  store.values.insert(
      keyA(), QString::fromStdString(nlohmann::ordered_json({{"origin", LocalLab::originA().toString().toStdString()},
                                                             {"user", 101},
                                                             {"authorization", "Basic d3Jvbmc6a2V5"}})
                                         .dump()));
  auto session = discovered();
  EXPECT_FALSE(await(SessionVault::restore(*session, store)));
  EXPECT_FALSE(store.values.contains(keyA()));
  EXPECT_FALSE(session->signedIn());
  EXPECT_TRUE(session->realm());
}

TEST_F(SessionVaultTest, RecordOfAnotherUserIsRefusedAndForgotten) {
  // The right key but another user id: the server identifies someone else.
  auto first = signedIn();
  await(SessionVault::save(*first, store));
  auto record = nlohmann::json::parse(store.values.value(keyA()).toStdString());
  // The authorization still belongs to user 101, so it is accepted as such and the mismatch shows
  // up in the id.
  record["user"] = 102;
  store.values.insert(keyA(), QString::fromStdString(record.dump()));
  auto second = discovered();
  EXPECT_FALSE(await(SessionVault::restore(*second, store)));
  EXPECT_FALSE(store.values.contains(keyA()));
}

TEST_F(SessionVaultTest, RecordNamingAnotherPortIsIgnoredAndKept) {
  auto first = signedIn();
  await(SessionVault::save(*first, store));
  auto record = nlohmann::json::parse(store.values.value(keyA()).toStdString());
  // The record stays under keyA() while its origin names port 8443, so the key matches and the
  // content does not.
  record["origin"] = "https://north.pellix.example:8443";
  const QString text = QString::fromStdString(record.dump());
  store.values.insert(keyA(), text);

  auto second = discovered();
  EXPECT_FALSE(await(SessionVault::restore(*second, store)));
  EXPECT_EQ(store.values.value(keyA()), text);
  // The unchanged text shows that the record survived; the zero count shows that no removal was
  // even tried.
  EXPECT_EQ(store.removes, 0);
  EXPECT_FALSE(second->signedIn());
}

// Covers text that is not JSON, JSON that is not an object, a missing member and wrong member
// types, including the fractional id 101.5. These throw and keep the record, whereas a refused
// credential returns false and is removed.
TEST_F(SessionVaultTest, UnreadableRecordIsNotAFailureKind) {
  const char* records[] = {
      "not json",
      "[1, 2]",
      R"({"origin": "https://north.pellix.example", "user": "101", "authorization": "Basic x"})",
      R"({"origin": "https://north.pellix.example", "user": 101})",
      R"({"origin": 5, "user": 101, "authorization": "Basic x"})",
      R"({"origin": "https://north.pellix.example", "user": 101.5, "authorization": "Basic x"})",
  };
  for (const char* text : records) {
    store.values.insert(keyA(), QString::fromUtf8(text));
    // A new session per record keeps one round from influencing the next; the insert above
    // replaces the previous text.
    auto session = discovered();
    EXPECT_THROW(await(SessionVault::restore(*session, store)), StoredRecordError) << text;
    EXPECT_TRUE(store.values.contains(keyA())) << text;
  }
}

TEST_F(SessionVaultTest, StoreFailuresPassUnchanged) {
  auto session = signedIn();
  // Set after signing in, so that save() has a valid session and gets as far as the store. The
  // store's own exception type must then come out, not a Fault or a false result.
  store.failing = true;
  EXPECT_THROW(await(SessionVault::save(*session, store)), SecureStoreError);
  EXPECT_THROW(await(SessionVault::restore(*session, store)), SecureStoreError);
  EXPECT_THROW(await(SessionVault::forget(LocalLab::originA(), RouteMode::direct, store)), SecureStoreError);
}

TEST_F(SessionVaultTest, ModesKeepSeparateRecords) {
  auto session = signedIn();
  await(SessionVault::save(*session, store));
  // Forgetting the other mode must leave the direct record alone, since the mode is part of the
  // key.
  await(SessionVault::forget(LocalLab::originA(), RouteMode::amnezia, store));
  EXPECT_TRUE(store.values.contains(keyA()));
  await(SessionVault::forget(LocalLab::originA(), RouteMode::direct, store));
  EXPECT_FALSE(store.values.contains(keyA()));
  // Forgetting what is not there succeeds.
  await(SessionVault::forget(LocalLab::originA(), RouteMode::direct, store));
}

}  // namespace
}  // namespace pellix
