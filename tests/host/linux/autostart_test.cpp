/*
 * Checks the desktop entry that turns autostart on and off under Linux. The fixture gives each
 * test a temporary configuration directory, so entries are written to and read from real files
 * without touching the user's own. The tests either let setEnabled write the entry and inspect the
 * file, or place hand-made text at entryPath and ask isEnabled how it is judged.
 */
#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using pellix::host::Autostart;

namespace {

class AutostartEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // This has to be set before a test asks for entryPath, which is expected to lie under this
    // directory.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
  }
  QByteArray read(const Autostart& a) {
    QFile f(a.entryPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void write(const Autostart& a, const QByteArray& text) {
    // A test may write an entry before setEnabled has run, so the autostart directory may not
    // exist yet.
    QDir().mkpath(QFileInfo(a.entryPath()).absolutePath());
    QFile f(a.entryPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QTemporaryDir dir;
};

}  // namespace

TEST_F(AutostartEntry, WritesTheQuotedCommandAndComparesItExactly) {
  Autostart a(QStringLiteral("/opt/My Apps/pellix"));
  EXPECT_EQ(a.entryPath(), dir.filePath(QStringLiteral("autostart/pellix.desktop")));
  EXPECT_EQ(a.command(), QStringLiteral("\"/opt/My Apps/pellix\" --background"));
  EXPECT_FALSE(a.isEnabled());
  ASSERT_TRUE(a.setEnabled(true));
  // The newlines on both sides pin the whole line, so nothing may precede or follow the command.
  EXPECT_TRUE(read(a).contains("\nExec=\"/opt/My Apps/pellix\" --background\n"));
  EXPECT_TRUE(a.isEnabled());

  // Another copy of the program, or ours in other letter case, is off.
  EXPECT_FALSE(Autostart(QStringLiteral("/opt/my apps/pellix")).isEnabled());
  EXPECT_FALSE(Autostart(QStringLiteral("/opt/other/pellix")).isEnabled());

  ASSERT_TRUE(a.setEnabled(false));
  EXPECT_FALSE(QFile::exists(a.entryPath()));
  EXPECT_TRUE(a.setEnabled(false)) << "an absent entry is already off";
}

TEST_F(AutostartEntry, EscapesWhatTheExecKeyReserves) {
  // Inside quotes ", `, $ and \ take a backslash; the entry format then
  // doubles backslashes; % is doubled for the field codes.
  Autostart a(QStringLiteral("/tmp/a\"b`c$d\\e%f"));
  // Undoing the C++ escapes, the path's single backslash is expected as four: quoting makes it two
  // and the entry format doubles those. A quote gets two backslashes in front, and %f becomes %%f.
  EXPECT_EQ(a.command(), QStringLiteral("\"/tmp/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f\" --background"));
  ASSERT_TRUE(a.setEnabled(true));
  EXPECT_TRUE(a.isEnabled());
  EXPECT_FALSE(Autostart(QStringLiteral("/tmp/line\nbreak")).setEnabled(true));
}

TEST_F(AutostartEntry, HiddenForeignOrOversizedEntriesCountAsOff) {
  Autostart a(QStringLiteral("/opt/pellix"));
  const QByteArray exec = "Exec=\"/opt/pellix\" --background\n";
  write(a, "[Desktop Entry]\nType=Application\n" + exec + "Hidden=true\n");
  EXPECT_FALSE(a.isEnabled());
  write(a, "[Other Group]\n" + exec);
  EXPECT_FALSE(a.isEnabled());
  // The group and Exec line match the accepted entry below, so only the long extra line can turn
  // this one off.
  write(a, "[Desktop Entry]\n" + exec + "Comment=" + QByteArray(2100, 'x') + "\n");
  EXPECT_FALSE(a.isEnabled());
  write(a, "[Desktop Entry]\n" + exec);
  EXPECT_TRUE(a.isEnabled());
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
