#include "single_instance.h"

#include "core/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace pellix::host {
namespace {

// Only a folder of this user's own, closed to everyone else, keeps another
// local user from planting a lock or a socket where we look for them.
bool isPrivateFolder(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && QDir::isAbsolutePath(path) && ::lstat(QFile::encodeName(path).constData(), &st) == 0 &&
         S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

QString inFolder(const QString& folder, const char* name) { return QDir(folder).filePath(QString::fromLatin1(name)); }

void drop(QLocalSocket* peer) {
  if (!peer) return;
  peer->abort();
  peer->deleteLater();
}

}  // namespace

QString SingleInstance::privateFolder() {
  // Without XDG_RUNTIME_DIR Qt makes "runtime-<user>" 0700 in the
  // temporary folder; it answers nothing when someone else made it first.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return isPrivateFolder(folder) ? folder : QString();
}

SingleInstance::SingleInstance(const QString& folder) : folder_(folder) {}

SingleInstance::~SingleInstance() { close(); }

std::unique_ptr<SingleInstance> SingleInstance::ensure(const QString& folder, bool background) {
  auto lock = std::make_unique<QLockFile>(inFolder(folder, "pellix.lock"));
  // Never stale by age; a lock left by a process that died is taken over.
  lock->setStaleLockTime(0);
  if (lock->tryLock(0)) {
    std::unique_ptr<SingleInstance> self(new SingleInstance(folder));
    self->lock_ = std::move(lock);
    return self;
  }

  // Another instance runs: wait for it to answer (it may still be creating
  // its window), then ask it to show itself unless this is a background start.
  QLocalSocket socket;
  bool found = findRunningInstance(
      [&]() -> bool {
        socket.connectToServer(inFolder(folder, "pellix.socket"));
        return socket.waitForConnected(50);
      },
      pauseMs);
  if (found && !background) {
    socket.write(kShowInstanceRequest.data(), qint64(kShowInstanceRequest.size()));
    socket.waitForBytesWritten(1000);
  }
  if (found) socket.disconnectFromServer();
  return nullptr;
}

bool SingleInstance::listen() {
  if (server_.isListening()) return true;
  const QString path = inFolder(folder_, "pellix.socket");
  // We hold the lock, so a socket file left behind is nobody's.
  QLocalServer::removeServer(path);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(path)) return false;
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
      // Each peer holds a descriptor: one that sends no request in
      // time is closed, and so is the oldest when too many are open,
      // so that idle peers can neither exhaust them nor crowd out a
      // real second start, which asks at once.
      std::erase_if(peers_, [](const QPointer<QLocalSocket>& p) { return p.isNull(); });
      while (peers_.size() >= std::size_t(kMaxInstancePeers)) {
        drop(peers_.front());
        peers_.pop_front();
      }
      peers_.emplace_back(peer);
      QTimer::singleShot(kInstancePeerIdleMs, peer, [peer] { drop(peer); });
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        // Only the one request is understood; anything longer is dropped.
        if (peer->bytesAvailable() > 64) {
          peer->abort();
          return;
        }
        if (!peer->canReadLine()) return;
        if (peer->readLine() == QByteArray(kShowInstanceRequest.data(), int(kShowInstanceRequest.size())))
          emit showRequested();
        peer->disconnectFromServer();
      });
    }
  });
  return true;
}

void SingleInstance::close() { server_.close(); }

}  // namespace pellix::host
