#include "platform/linux/SingleInstance.h"

#include "platform/Logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oskeltra {

namespace {

using logging::Area;

// Paths only: they name the user's own runtime or cache folder, nothing secret.
void noteFailed(const QString& candidate, std::string_view why) {
    logging::note(Area::Instance, "instance guard not set up in " + candidate.toStdString() + ": " +
                                      std::string(why));
}

constexpr const char* reopenMessage = "reopen\n";
// The running instance's answer once its window is up.
constexpr const char* shownMessage = "shown\n";
constexpr qint64 longestMessage = 64;
constexpr int connectLimitMs = 3000;
constexpr int answerLimitMs = 5000;

// Whether `fd` is still the file at `path`: one deleted or replaced under its owner is not.
bool sameFile(int fd, const QByteArray& path) {
    struct stat open = {};
    struct stat named = {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.constData(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Whether the process at the other end of `fd` runs as our user.
bool peerIsUs(int fd) {
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
}

} // namespace

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent)
    , candidates(directory.isEmpty() ? defaultDirectories() : QStringList{directory}) {
    this->directory = candidates.value(0);
}

SingleInstance::~SingleInstance() {
    if (lockFd >= 0)
        ::close(lockFd);
}

QStringList SingleInstance::defaultDirectories() {
    QStringList found;
    // Qt's own fallback (/tmp/runtime-<user>) could have been made by anyone: only the
    // session's directory counts, and our own next to the cache otherwise.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        found << runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty())
        found << QDir(cache).filePath(QStringLiteral("Oskeltra/instance"));
    return found;
}

bool SingleInstance::ownedAndPrivate(const QString& candidate) {
    struct stat info = {};
    const QByteArray path = QFile::encodeName(candidate);
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString SingleInstance::socketPath() const {
    return QDir(directory).filePath("oskeltra.socket");
}

SingleInstance::Role SingleInstance::claim() {
    // A guard that cannot be set up in one place is tried in the next; none at all fails
    // closed, and the caller starts no host.
    for (const QString& candidate : candidates) {
        const Role role = claimIn(candidate);
        if (role != Role::Failed) {
            if (role == Role::Primary && uncoordinated) {
                delete uncoordinated;
                uncoordinated = nullptr;
            }
            return role;
        }
    }
    return claimUncoordinated();
}

QString SingleInstance::uncoordinatedName() const {
    // Launches that would have shared a guard directory share the name; another user
    // never answers for us (the peer's uid is checked).
    const QByteArray where = candidates.join(QLatin1Char('\n')).toUtf8();
    return QStringLiteral("oskeltra-%1-%2")
        .arg(::geteuid())
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(where, QCryptographicHash::Sha256).toHex().left(16)));
}

SingleInstance::Role SingleInstance::claimUncoordinated() {
    if (uncoordinated)
        return Role::Failed;
    // A name in the abstract namespace needs no folder. It cannot keep hosts apart (another
    // user may take it first, and it is bound to one network namespace), so this launch
    // still starts none; it only lets a later launch hand over instead of staying too.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Role asked = askAt(uncoordinatedName(), true, attempt == 0 ? 0 : connectLimitMs);
        if (asked != Role::Failed)
            return asked;
        auto* listening = new QLocalServer(this);
        listening->setSocketOptions(QLocalServer::AbstractNamespaceOption);
        if (listening->listen(uncoordinatedName())) {
            logging::note(Area::Instance,
                          "no guard: later launches meet this one on an abstract socket");
            uncoordinated = listening;
            serve(listening);
            return Role::Failed;
        }
        delete listening;
    }
    return Role::Failed;
}

SingleInstance::Role SingleInstance::claimIn(const QString& candidate) {
    if (candidate.isEmpty())
        return Role::Failed;
    if (!QFileInfo(candidate).exists()) {
        // Only a directory of our own is made, for us alone.
        if (!QDir().mkpath(candidate) ||
            !QFile::setPermissions(candidate, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner)) {
            noteFailed(candidate, "the folder cannot be made");
            return Role::Failed;
        }
    }
    if (!ownedAndPrivate(candidate)) {
        noteFailed(candidate, "the folder is not ours alone");
        return Role::Failed;
    }
    directory = candidate;
    // The kernel's lock on an open file: it goes with its owner, however that ends, so a
    // lock file left by a crash is taken over at once and age alone never makes it stale.
    // Closed on exec, so no child of ours keeps it.
    const QByteArray lockPath = QFile::encodeName(QDir(directory).filePath("oskeltra.lock"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd =
            ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            logging::noteError(Area::Instance, "instance lock file cannot be opened", errno);
            return Role::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            const bool held = error == EWOULDBLOCK;
            ::close(fd);
            if (!held) {
                logging::noteError(Area::Instance, "instance lock cannot be taken", error);
                return Role::Failed;
            }
            // Another instance runs: never a second one beside it, even when it does not
            // answer.
            return handOver();
        }
        if (sameFile(fd, lockPath)) {
            lockFd = fd;
            break;
        }
        // Replaced between open and lock: the lock belongs to a file nobody else sees.
        ::close(fd);
    }
    if (lockFd < 0)
        return Role::Failed;
    // A socket that answers belongs to an instance whose lock file was deleted under it.
    if (QFileInfo::exists(socketPath())) {
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        const bool live = probe.waitForConnected(500);
        probe.abort();
        if (live) {
            ::close(lockFd);
            lockFd = -1;
            return handOver();
        }
    }
    return listen() ? Role::Primary : Role::Failed;
}

bool SingleInstance::listen() {
    // We own the lock, so a socket file left here belongs to a dead instance.
    QLocalServer::removeServer(socketPath());
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath())) {
        logging::note(Area::Instance,
                      "instance socket cannot listen: " + server->errorString().toStdString());
        delete server;
        server = nullptr;
        ::close(lockFd);
        lockFd = -1;
        return false;
    }
    serve(server);
    return true;
}

void SingleInstance::serve(QLocalServer* listening) {
    connect(listening, &QLocalServer::newConnection, this, [this, listening] {
        while (auto* socket = listening->nextPendingConnection()) {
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
}

SingleInstance::Role SingleInstance::handOver() {
    if (askRunningInstance(connectLimitMs))
        return Role::Secondary;
    logging::note(Area::Instance, "the running instance did not answer the hand-over");
    return Role::Unanswered;
}

bool SingleInstance::askRunningInstance(int limitMs) {
    return askAt(socketPath(), false, limitMs) == Role::Secondary;
}

SingleInstance::Role SingleInstance::askAt(const QString& name, bool abstract, int limitMs) {
    // The running instance may be between taking the lock and listening: retry briefly.
    QElapsedTimer clock;
    clock.start();
    do {
        QLocalSocket socket;
        if (abstract)
            socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(name);
        if (!socket.waitForConnected(500)) {
            if (clock.elapsed() + 100 >= limitMs)
                break;
            QThread::msleep(100);
            continue;
        }
        // Anyone can listen on an abstract name: another user's listener is no instance of
        // ours, and is not asked.
        if (abstract && !peerIsUs(static_cast<int>(socket.socketDescriptor())))
            return Role::Failed;
        socket.write(reopenMessage);
        if (!socket.waitForBytesWritten(1000))
            return Role::Unanswered;
        // The kernel accepts on behalf of an instance that is stuck: only its answer counts.
        QElapsedTimer answer;
        answer.start();
        while (!socket.canReadLine() && answer.elapsed() < answerLimitMs) {
            if (!socket.waitForReadyRead(static_cast<int>(answerLimitMs - answer.elapsed())))
                break;
        }
        return socket.canReadLine() && socket.readLine() == shownMessage ? Role::Secondary
                                                                         : Role::Unanswered;
    } while (clock.elapsed() < limitMs);
    return Role::Failed;
}

} // namespace oskeltra

#include "moc_SingleInstance.cpp"
