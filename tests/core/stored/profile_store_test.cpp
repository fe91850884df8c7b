// The stored tunnel profile against an in-memory store whose faults each case
// picks (the keyring itself: keyring_test.cpp).
#include "core/profile_store.h"

#include "core/fault.h"
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pellix {
namespace {

using testing::await;
using testing::failureOf;
using testing::MemoryStore;

// The port is part of the origin, so it appears in the key and in the record. An address without
// it names a different server.
const QUrl kOrigin("https://chat.pellix.test:8443");
const QString kProfile =
    QStringLiteral("[Interface]\nPrivateKey = abc=\nJc = 4\n\n[Peer]\nEndpoint = 192.0.2.1:51820\n");

// A fixed local time in which only the milliseconds vary. The stored text carries no time zone, so
// the expected texts hold wherever the tests run.
QDateTime at(int ms) { return QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, ms), Qt::LocalTime); }

TEST(ProfileStoreKey, IsPaddedUrlSafeBase64OfTheOrigin) {
  // 12 bytes need no padding; 29 and 14 bytes keep their "=".
  EXPECT_EQ(ProfileStore::key(QUrl("https://a.bc")), "pellix.awg.v1.aHR0cHM6Ly9hLmJj");
  EXPECT_EQ(ProfileStore::key(QUrl("https://chat.pellix.test")), "pellix.awg.v1.aHR0cHM6Ly9jaGF0LnBlbGxpeC50ZXN0");
  // The port adds five bytes to the 24 of the address above. 29 leaves two bytes over after groups
  // of three, which gives one "=".
  EXPECT_EQ(ProfileStore::key(kOrigin), "pellix.awg.v1.aHR0cHM6Ly9jaGF0LnBlbGxpeC50ZXN0Ojg0NDM=");
  EXPECT_EQ(ProfileStore::key(QUrl("https://w.bc:8")), "pellix.awg.v1.aHR0cHM6Ly93LmJjOjg=");
}

TEST(ProfileStoreTime, VerifiedTextForms) {
  EXPECT_EQ(ProfileStore::verifiedText(at(123)), "2025-03-04T05:06:07.123");
  // The milliseconds are written with three digits even when they are zero.
  EXPECT_EQ(ProfileStore::verifiedText(at(0)), "2025-03-04T05:06:07.000");

  struct Case {
    const char* text;
    std::optional<QDateTime> time;
  };
  // Reading accepts no fraction, three digits or six, and cuts six down to milliseconds: .123456
  // becomes 123. Two digits, a space for the "T", a zone letter, an impossible date such as 30
  // February and an empty text all give nullopt.
  const Case cases[] = {
      {"2025-03-04T05:06:07.123", at(123)},
      {"2025-03-04T05:06:07.123456", at(123)},
      {"2025-03-04T05:06:07", at(0)},
      {"2025-03-04T05:06:07.12", std::nullopt},
      {"2025-03-04 05:06:07.123", std::nullopt},
      {"2025-03-04T05:06:07.123Z", std::nullopt},
      {"2025-02-30T05:06:07.123", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ProfileStore::parseVerified(QString::fromUtf8(c.text)), c.time) << c.text;
}

TEST(ProfileStore, WriteThenReadGivesTheRecord) {
  MemoryStore memory;
  ProfileStore store(kOrigin, memory);
  await(store.write(kProfile, "office.conf", at(250)));

  const std::string stored = memory.values.value(ProfileStore::key(kOrigin)).toStdString();
  // Compared as text, so the order of the fields counts. ordered_json keeps the order given here,
  // while plain json would sort the names.
  EXPECT_EQ(stored, nlohmann::ordered_json({{"origin", "https://chat.pellix.test:8443"},
                                            {"profile", kProfile.toStdString()},
                                            {"name", "office.conf"},
                                            {"verified", "2025-03-04T05:06:07.250"}})
                        .dump());

  const auto record = await(store.read());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->origin, kOrigin.toString());
  EXPECT_EQ(record->profile, kProfile);
  EXPECT_EQ(record->name, "office.conf");
  EXPECT_EQ(record->verified, "2025-03-04T05:06:07.250");
}

TEST(ProfileStore, MissingRecordReadsAsNoneAndDeletesAsSuccess) {
  MemoryStore memory;
  ProfileStore store(kOrigin, memory);
  EXPECT_EQ(await(store.read()), std::nullopt);
  await(store.remove());
  // The removal still reaches the store although nothing was there; a missing record is a success,
  // not a fault.
  EXPECT_EQ(memory.removes, 1);
}

TEST(ProfileStore, StoreThatKeepsAnOlderValueFailsWithStorage) {
  MemoryStore memory;
  ProfileStore store(kOrigin, memory);
  await(store.write(kProfile, "old.conf", at(1)));
  memory.stuck = true;
  // The old value stays in the store, so the write must fail. Otherwise the caller would believe
  // that new.conf had been saved.
  EXPECT_EQ((failureOf<void, Fault>(store.write(kProfile, "new.conf", at(2)))), Fault::storage);
  EXPECT_EQ(await(store.read())->name, "old.conf");
}

TEST(ProfileStore, DeleteThatDoesNotStickFailsWithStorage) {
  MemoryStore memory;
  ProfileStore store(kOrigin, memory);
  await(store.write(kProfile, "a.conf", at(1)));
  memory.keepDeleted = true;
  // The same rule for deletion: a record that is still there afterwards is a fault. Once the store
  // obeys, the same call can simply be repeated.
  EXPECT_EQ((failureOf<void, Fault>(store.remove())), Fault::storage);
  memory.keepDeleted = false;
  await(store.remove());
  EXPECT_EQ(await(store.read()), std::nullopt);
}

TEST(ProfileStore, StoreFailuresBecomeStorage) {
  MemoryStore memory;
  ProfileStore store(kOrigin, memory);
  memory.failing = true;
  EXPECT_EQ((failureOf<void, Fault>(store.write(kProfile, "a.conf", at(1)))), Fault::storage);
  // A failing store must not read as nullopt, which means that no profile was saved.
  EXPECT_EQ((failureOf<std::optional<ProfileRecord>, Fault>(store.read())), Fault::storage);
  EXPECT_EQ((failureOf<void, Fault>(store.remove())), Fault::storage);
}

TEST(ProfileStore, UnusableRecordsFailWithStorage) {
  const std::string origin = kOrigin.toString().toStdString();
  // In order: no JSON, JSON that is no object, the origin without its port, no profile, a profile
  // that is no text, and no origin. A record under the right key is still refused when its origin
  // differs.
  const std::string records[] = {
      "not json",
      "\"text\"",
      nlohmann::json({{"origin", "https://chat.pellix.test"}, {"profile", "x"}}).dump(),
      nlohmann::json({{"origin", origin}}).dump(),
      nlohmann::json({{"origin", origin}, {"profile", 7}}).dump(),
      nlohmann::json({{"profile", "x"}}).dump(),
  };
  for (const std::string& text : records) {
    // A new store for each text, so no case sees what an earlier one left.
    MemoryStore memory;
    memory.values.insert(ProfileStore::key(kOrigin), QString::fromStdString(text));
    ProfileStore store(kOrigin, memory);
    EXPECT_EQ((failureOf<std::optional<ProfileRecord>, Fault>(store.read())), Fault::storage) << text;
  }
}

TEST(ProfileStore, NameAndTimeAreOptionalOnRead) {
  MemoryStore memory;
  memory.values.insert(
      ProfileStore::key(kOrigin),
      QString::fromStdString(
          nlohmann::json({{"origin", kOrigin.toString().toStdString()}, {"profile", "p"}, {"name", 3}}).dump()));
  ProfileStore store(kOrigin, memory);
  const auto record = await(store.read());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->profile, "p");
  EXPECT_EQ(record->name, std::nullopt);
  EXPECT_EQ(record->verified, std::nullopt);
}

TEST(ProfileStore, OriginsKeepSeparateRecords) {
  MemoryStore memory;
  // The two origins differ only in the port, which is enough to give them separate keys.
  ProfileStore a(QUrl("https://chat.pellix.test"), memory);
  ProfileStore b(kOrigin, memory);
  await(a.write("A", "a.conf", at(1)));
  await(b.write("B", "b.conf", at(2)));
  EXPECT_EQ(await(a.read())->profile, "A");
  EXPECT_EQ(await(b.read())->profile, "B");
  await(a.remove());
  EXPECT_EQ(await(a.read()), std::nullopt);
  // Removing one record must leave the other in the shared store untouched.
  EXPECT_EQ(await(b.read())->profile, "B");
}

}  // namespace
}  // namespace pellix
