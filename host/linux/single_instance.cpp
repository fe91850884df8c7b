#include "single_instance.h"

#include "core/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace pellix::host {
namespace {

// The runtime folder is the user's own (0700), so only this user's
// processes can reach the socket or the lock.
QString runtimePath(const char *name)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath(QString::fromLatin1(name));
}

} // namespace

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance()
{
    close();
}

std::unique_ptr<SingleInstance> SingleInstance::ensure(bool background)
{
    auto lock = std::make_unique<QLockFile>(runtimePath("pellix.lock"));
    // Never stale by age; a lock left by a process that died is taken over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        std::unique_ptr<SingleInstance> self(new SingleInstance);
        self->lock_ = std::move(lock);
        return self;
    }

    // Another instance runs: wait for it to answer (it may still be creating
    // its window), then ask it to show itself unless this is a background start.
    QLocalSocket socket;
    bool found = findRunningInstance(
        [&]() -> bool {
            socket.connectToServer(runtimePath("pellix.socket"));
            return socket.waitForConnected(50);
        },
        pauseMs);
    if (found && !background) {
        socket.write(kShowInstanceRequest.data(), qint64(kShowInstanceRequest.size()));
        socket.waitForBytesWritten(1000);
    }
    if (found)
        socket.disconnectFromServer();
    return nullptr;
}

bool SingleInstance::listen()
{
    if (server_.isListening())
        return true;
    const QString path = runtimePath("pellix.socket");
    // We hold the lock, so a socket file left behind is nobody's.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path))
        return false;
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // Only the one request is understood; anything longer is dropped.
                if (peer->bytesAvailable() > 64) {
                    peer->abort();
                    return;
                }
                if (!peer->canReadLine())
                    return;
                if (peer->readLine() == QByteArray(kShowInstanceRequest.data(), int(kShowInstanceRequest.size())))
                    emit showRequested();
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

void SingleInstance::close()
{
    server_.close();
}

} // namespace pellix::host
