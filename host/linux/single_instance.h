// One instance per user: a lock file decides who is first; the first
// listens on a local socket (from Install on, like the window property on
// Windows) and a second start asks it to show its window, then exits.
#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <memory>

namespace pellix::host {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // The user's runtime folder when only the user can reach it (owned by
  // the user, no access for others); empty when there is none, and then
  // the program must not start.
  static QString privateFolder();

  // The first instance gets an object that holds the lock in `folder` for
  // the life of the process; a second one hands over (unless it started
  // with "--background") and gets nullptr: it must exit with 0.
  static std::unique_ptr<SingleInstance> ensure(const QString& folder, bool background);
  ~SingleInstance() override;

  // Starts and stops answering second instances.
  bool listen();
  void close();

 signals:
  void showRequested();

 private:
  explicit SingleInstance(const QString& folder);

  QString folder_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
  // The open peers, oldest first.
  std::deque<QPointer<QLocalSocket>> peers_;
};

}  // namespace pellix::host
