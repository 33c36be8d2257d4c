#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

SingleInstance::~SingleInstance() {
    if (lockFd >= 0)
        ::close(lockFd);
}

QString SingleInstance::socketPath() const { return QDir(directory).filePath("oskeltra.socket"); }

SingleInstance::Role SingleInstance::claim() {
    if (directory.isEmpty() || !QDir().mkpath(directory))
        return Role::Failed;
    // The kernel's lock on an open file: it goes with its owner, however that ends, so a
    // lock file left by a crash is taken over at once and age alone never makes it stale.
    // Closed on exec, so no child of ours keeps it.
    const QByteArray lockPath = QFile::encodeName(QDir(directory).filePath("oskeltra.lock"));
    lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        return Role::Failed;
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(lockFd);
        lockFd = -1;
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
