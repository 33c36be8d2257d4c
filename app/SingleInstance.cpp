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
// The running instance's answer once its window is up.
constexpr const char* shownMessage = "shown\n";
constexpr qint64 longestMessage = 64;
constexpr int connectLimitMs = 3000;
constexpr int answerLimitMs = 5000;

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
    // A lock whose owner died is taken over at once; age alone never makes it stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        const bool held = lock->error() == QLockFile::LockFailedError;
        lock.reset();
        if (!held)
            return Role::Failed;
        // Another instance runs: never a second one beside it, even when it does not answer.
        return askRunningInstance() ? Role::Secondary : Role::Unanswered;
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
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > longestMessage)
                        socket->disconnectFromServer();
                    return;
                }
                if (socket->readLine() == reopenMessage) {
                    Q_EMIT reopenRequested();
                    socket->write(shownMessage);
                }
                // Leaves once the answer is out.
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
    while (clock.elapsed() < connectLimitMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(500)) {
            QThread::msleep(100);
            continue;
        }
        socket.write(reopenMessage);
        if (!socket.waitForBytesWritten(1000))
            return false;
        // The kernel accepts on behalf of an instance that is stuck: only its answer counts.
        QElapsedTimer answer;
        answer.start();
        while (!socket.canReadLine() && answer.elapsed() < answerLimitMs) {
            if (!socket.waitForReadyRead(static_cast<int>(answerLimitMs - answer.elapsed())))
                break;
        }
        return socket.canReadLine() && socket.readLine() == shownMessage;
    }
    return false;
}

} // namespace oskeltra
