/*
 * Reads, writes and removes the desktop entry that starts the program at log-on. The file itself
 * is the only record of the setting: setEnabled writes the text of command(), and isEnabled
 * compares the stored Exec with a freshly built one. A change to the quoting or the executable's
 * path therefore makes an older entry read as off.
 */
#include "autostart.h"

#include "core/startup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace pellix::host {
namespace {

// Inside a quoted Exec argument ", `, $ and \ take a backslash, and the
// entry format then doubles every backslash; % is doubled for Exec's codes.
QString quotedExecPart(const QString& path) {
  QString out;
  for (QChar c : path) {
    // A dollar sign comes out as two backslashes and the sign, a backslash as four backslashes,
    // and 50% as 50%%.
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') out += QStringLiteral("\\\\");
    if (c == u'\\')
      out += QStringLiteral("\\\\");
    else if (c == u'%')
      out += QStringLiteral("%%");
    else
      out += c;
  }
  return out;
}

}  // namespace

Autostart::Autostart(QString executable) : executable_(std::move(executable)) {}

QString Autostart::entryPath() const {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath(QStringLiteral("autostart/pellix.desktop"));
}

QString Autostart::command() const {
  std::u16string path = quotedExecPart(executable_).toStdU16String();
  return QString::fromStdU16String(buildStartupCommand(path));
}

bool Autostart::isEnabled() const {
  QFile f(entryPath());
  if (!f.open(QIODevice::ReadOnly) || f.size() > 2048) return false;
  const QList<QByteArray> lines = f.readAll().split('\n');
  std::u16string ours = command().toStdU16String();
  bool inMain = false;
  bool matches = false;
  for (const QByteArray& raw : lines) {
    QByteArray line = raw.trimmed();
    if (line.startsWith('[')) {
      // Other groups may hold an Exec of their own, so only lines under the main header count.
      inMain = line == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    if (line == "Hidden=true") return false;
    // With several Exec lines the last one decides, while Hidden=true ends the search at once.
    if (line.startsWith("Exec="))
      matches = startupCommandMatches(QString::fromUtf8(line.mid(5)).toStdU16String(), ours);
  }
  return matches;
}

bool Autostart::setEnabled(bool on) const {
  const QString path = entryPath();
  // A failed remove still counts as success when no file is there.
  if (!on) return QFile::remove(path) || !QFileInfo::exists(path);

  // A path with a line break cannot be written into an entry.
  for (QChar c : executable_)
    if (c.category() == QChar::Other_Control) return false;
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Pellix\n"
      "Exec=" +
      command().toUtf8() +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  f.write(text);
  // QSaveFile writes to a temporary file and replaces the entry only on commit. An earlier write
  // error makes commit return false, so the result of write need not be checked.
  return f.commit();
}

}  // namespace pellix::host
