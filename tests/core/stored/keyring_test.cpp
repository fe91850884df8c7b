// The stored records against a real Secret Service: run inside
// tests/tools/keyring-run, which starts a throw-away unlocked gnome-keyring.
#include "core/fault.h"
#include "core/local_lab.h"
#include "core/profile_store.h"
#include "core/route_gate.h"
#include "core/secure_store.h"
#include "core/session.h"
#include "core/session_vault.h"
#include "support.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace pellix {
namespace {

using testing::await;
using testing::failureOf;

// Each test uses keys of its own, so a rerun never sees a leftover.
QString uniqueKey(const char* name) {
  // Id128 gives the UUID as 32 hex digits without braces or dashes, so "missing" becomes
  // pellix.test.missing. followed by those digits.
  return QStringLiteral("pellix.test.%1.%2").arg(QLatin1String(name), QUuid::createUuid().toString(QUuid::Id128));
}

// GoogleTest builds a new fixture, and so a new store object, for each test, but the keyring
// behind it outlives them. Tests therefore stay apart through their keys, not through the fixture,
// and remove what they wrote at the end.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without a
    // bus address. Only the variable is checked here, not whether a service answers on it.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "run this test through tests/tools/keyring-run";
  }
  KeychainStore store{QStringLiteral("pellix-test")};
};

TEST_F(KeyringTest, TextRoundTripsAndIsReplaced) {
  const QString key = uniqueKey("roundtrip");
  // The value mixes quotes, Cyrillic text and a backslash followed by the letter n (two
  // characters, not a line break), so a store that re-encodes or unescapes text would fail the
  // comparison.
  const QString value = QStringLiteral("{\"profile\":\"Приватный ключ = abc\\n\",\"x\":1}");
  await(store.write(key, value));
  EXPECT_EQ(await(store.read(key)), value);
  await(store.write(key, QStringLiteral("second")));
  EXPECT_EQ(await(store.read(key)), QStringLiteral("second"));
  await(store.remove(key));
  EXPECT_EQ(await(store.read(key)), std::nullopt);
}

TEST_F(KeyringTest, MissingKeyReadsAsNoneAndDeletesAsSuccess) {
  const QString key = uniqueKey("missing");
  EXPECT_EQ(await(store.read(key)), std::nullopt);
  // Neither delete finds a record. await throws when the operation fails, so these lines check for
  // success without an EXPECT around them.
  await(store.remove(key));
  await(store.remove(key));
}

TEST_F(KeyringTest, ServicesKeepSeparateRecords) {
  const QString key = uniqueKey("service");
  KeychainStore other(QStringLiteral("pellix-test-other"));
  await(store.write(key, QStringLiteral("mine")));
  // The same key under another service name must be invisible to a read, and the delete that
  // follows must leave the first service's record in place.
  EXPECT_EQ(await(other.read(key)), std::nullopt);
  await(other.remove(key));
  EXPECT_EQ(await(store.read(key)), QStringLiteral("mine"));
  await(store.remove(key));
}

TEST_F(KeyringTest, RecordsAreSecretsNotPlainFiles) {
  // Nothing may fall back to a settings file next to the preferences.
  const QString key = uniqueKey("nofile");
  await(store.write(key, QStringLiteral("hidden-value-7f3a")));
  // The search runs while the record still exists; after the remove below it would prove nothing.
  QProcess grep;
  grep.start(QStringLiteral("grep"), {QStringLiteral("-rqs"), QStringLiteral("hidden-value-7f3a"),
                                      qEnvironmentVariable("XDG_CONFIG_HOME"), qEnvironmentVariable("HOME")});
  ASSERT_TRUE(grep.waitForFinished(10000));
  // grep exits with 1 when it finds no match, 0 on a match and 2 on an error such as a missing
  // folder. Asking for exactly 1 means both folders must exist for the test to pass.
  EXPECT_EQ(grep.exitCode(), 1) << "the value was found in a plain file";
  await(store.remove(key));
}

TEST_F(KeyringTest, ProfileRoundTripsThroughTheKeyring) {
  // ProfileStore derives its key from the origin, so a random port does here what uniqueKey does
  // elsewhere. The range is 1000 to 60999: data1 = 123456 leaves 3456 and gives port 4456.
  const QUrl origin(QStringLiteral("https://chat.pellix.test:%1").arg(1000 + QUuid::createUuid().data1 % 60000));
  ProfileStore profiles(origin, store);
  EXPECT_EQ(await(profiles.read()), std::nullopt);

  const QString profile = QStringLiteral("[Interface]\nPrivateKey = k=\nH1 = 1-5\n\n[Peer]\nEndpoint = 192.0.2.1:1\n");
  // The stored text carries no UTC offset, so the time is built as local time; parseVerified has
  // to give back the same local time for the comparison below to hold.
  const QDateTime verified(QDate(2025, 3, 4), QTime(5, 6, 7, 123), Qt::LocalTime);
  await(profiles.write(profile, QStringLiteral("офис.conf"), verified));
  const auto record = await(profiles.read());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->profile, profile);
  EXPECT_EQ(record->name, QStringLiteral("офис.conf"));
  EXPECT_EQ(record->verified, QStringLiteral("2025-03-04T05:06:07.123"));
  EXPECT_EQ(ProfileStore::parseVerified(*record->verified), verified);

  await(profiles.remove());
  EXPECT_EQ(await(profiles.read()), std::nullopt);
  await(profiles.remove());
}

TEST_F(KeyringTest, CredentialSignsADemoSessionInAgain) {
  ZulipSession first(RouteGate::demo(&LocalLab::exchange));
  await(first.discover(LocalLab::originB(), RouteMode::direct));
  await(first.signIn(LocalLab::demoEmail(), LocalLab::demoPassword()));
  await(SessionVault::save(first, store));

  // This session shares only the store with the first one. It discovers the same origin with the
  // same route mode and never gets the password, so user 203 can only come from the saved
  // credential.
  ZulipSession second(RouteGate::demo(&LocalLab::exchange));
  await(second.discover(LocalLab::originB(), RouteMode::direct));
  EXPECT_TRUE(await(SessionVault::restore(second, store)));
  EXPECT_EQ(second.userId(), 203);

  await(SessionVault::forget(LocalLab::originB(), RouteMode::direct, store));
  ZulipSession third(RouteGate::demo(&LocalLab::exchange));
  await(third.discover(LocalLab::originB(), RouteMode::direct));
  // With nothing stored, restore answers false instead of throwing, so a caller can tell "sign in
  // again" from a failure.
  EXPECT_FALSE(await(SessionVault::restore(third, store)));
}

// Without a reachable Secret Service the store must fail, never fall back to a
// plain settings file. Runs itself again with a bus address nobody answers.
TEST(KeyringWithoutService, FailsInsteadOfWritingAFile) {
  const QByteArray secret = "never-in-a-file-5c1d";
  // The test plays two roles. The child, marked by this variable, only tries the store; the return
  // below keeps it from starting a child of its own.
  if (qEnvironmentVariable("PELLIX_KEYRING_CHILD") == u"no-service") {
    KeychainStore store(QStringLiteral("pellix-test"));
    EXPECT_THROW(await(store.write(QStringLiteral("pellix.test.nobackend"), QString::fromLatin1(secret))),
                 SecureStoreError);
    EXPECT_THROW(await(store.read(QStringLiteral("pellix.test.nobackend"))), SecureStoreError);
    return;
  }

  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PELLIX_KEYRING_CHILD", "no-service");
  // The socket path lies in the new temporary folder and is never created, so connecting must
  // fail. Home, config, data and runtime folders move there too, which puts a file written to any
  // of them where the parent searches.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // The filter limits the child to this one suite. A failed expectation there gives a non-zero
  // exit code, which is how the parent learns of it.
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=KeyringWithoutService.*"});
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

  // QDir::Hidden is needed because dot files are left out by default, and settings often live in
  // them. A home without files passes, as the loop then has nothing to read.
  QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(secret)) << file.fileName().toStdString();
  }
}

}  // namespace
}  // namespace pellix
