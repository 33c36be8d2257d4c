#include "app/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace oskeltra {

namespace {

constexpr const char* reopenMessage = "reopen\n";

} // namespace

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent), directory(std::move(directory)) {
    if (this->directory.isEmpty())
        this->directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath() const { return QDir(directory).filePath("oskeltra.socket"); }

SingleInstance::Role SingleInstance::claim() {
    if (directory.isEmpty() || !QDir().mkpath(directory))
        return Role::Failed;
    lock = std::make_unique<QLockFile>(QDir(directory).filePath("oskeltra.lock"));
    lock->setStaleLockTime(0); // a lock whose owner died is stale at once
    if (!lock->tryLock(0)) {
        lock.reset();
        return askRunningInstance() ? Role::Secondary : Role::Failed;
    }
    // We own the lock, so a socket file left here belongs to a dead instance.
    QLocalServer::removeServer(socketPath());
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath()))
        return Role::Failed;
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (auto* socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->canReadLine() && socket->readLine() == reopenMessage)
                    Q_EMIT reopenRequested();
                socket->disconnectFromServer();
            });
        }
    });
    return Role::Primary;
}

bool SingleInstance::askRunningInstance() {
    // The running instance may be between taking the lock and listening: retry briefly.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(500)) {
            socket.write(reopenMessage);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.waitForDisconnected(1000);
            return sent;
        }
        QThread::msleep(100);
    }
    return false;
}

} // namespace oskeltra
