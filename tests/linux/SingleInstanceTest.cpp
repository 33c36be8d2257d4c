/*
 * Checks how several launches agree on one running instance: the first takes a lock and listens on
 * a socket, later ones ask it to reopen and step aside. The fixture holds a fresh directory, a
 * first instance on the test's own thread and a count of its reopen requests.
 * claimFromAnotherLaunch plays the later launch on a second thread while this thread's event loop
 * lets the first one answer. Most tests claim with the first, disturb the directory, lock or
 * socket, and then judge the returned Role and the count.
 */
#include "platform/linux/SingleInstance.h"

#include "platform/LibraryLock.h"
#include "platform/linux/FlockLibraryLock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace oskeltra {

// Found by GoogleTest through the namespace of SingleInstance, so it has to stay outside the
// unnamed one. The names are indexed by the enumerator's value: their order and number must match
// Role.
void PrintTo(SingleInstance::Role role, std::ostream* out) {
    constexpr const char* names[] = {"Primary", "Secondary", "Failed", "Unanswered"};
    *out << names[static_cast<int>(role)];
}

namespace {

using Role = SingleInstance::Role;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(runtime.isValid());
        QObject::connect(&first, &SingleInstance::reopenRequested, [this] { ++reopens; });
    }

    // A later launch's claim on its own thread; this thread answers while it waits,
    // unless `answer` is false.
    Role claimFromAnotherLaunch(bool answer = true) {
        // Polled by this thread while the other one runs, hence atomic. The plain `role` is read
        // after join(), which orders the two accesses.
        std::atomic<bool> done = false;
        Role role = Role::Primary;
        std::thread other([&] {
            // Made inside the thread, since a QObject belongs to the thread that creates it and
            // its socket work must happen there.
            SingleInstance second(runtime.path());
            role = second.claim();
            done = true;
        });
        // qWaitFor turns this thread's event loop, without which the first instance could not read
        // the request. With `answer` false the code goes straight to join() and the loop stands
        // still.
        if (answer)
            (void)QTest::qWaitFor([&done] { return done.load(); }, 15000);
        other.join();
        return role;
    }

    QString path(const char* name) const { return runtime.filePath(QString::fromUtf8(name)); }

    // Declared before `first`, which needs its path, and so destroyed after it: the instance is
    // gone before its directory is removed.
    QTemporaryDir runtime;
    SingleInstance first{runtime.path()};
    int reopens = 0;
};

TEST_F(SingleInstanceTest, FirstListensOnAUserOnlySocketBesideItsLock) {
    ASSERT_EQ(first.claim(), Role::Primary);
    EXPECT_EQ(first.socketPath(), path("oskeltra.socket"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(first.socketPath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // 077 masks the group and other bits: 0600 gives 0, while 0660 would give 060 and fail.
    EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << info.st_mode;
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_TRUE(QFile::exists(path("oskeltra.lock")));
}

TEST_F(SingleInstanceTest, LaterLaunchAsksTheFirstToReopenAndStepsAside) {
    ASSERT_EQ(first.claim(), Role::Primary);
    EXPECT_EQ(claimFromAnotherLaunch(), Role::Secondary);
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(claimFromAnotherLaunch(), Role::Secondary);
    EXPECT_EQ(reopens, 2);
}

TEST_F(SingleInstanceTest, LongHeldLockOfARunningInstanceIsNotTakenOver) {
    ASSERT_EQ(first.claim(), Role::Primary);
    // A day-old lock: age alone must not make it stale while its owner runs.
    const timeval old[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path("oskeltra.lock")).constData(), old), 0);
    EXPECT_EQ(claimFromAnotherLaunch(), Role::Secondary);
    EXPECT_EQ(reopens, 1);
}

TEST_F(SingleInstanceTest, RunningInstanceThatDoesNotAnswerIsNotReportedAsReopened) {
    ASSERT_EQ(first.claim(), Role::Primary);
    // This thread, the first instance's, is busy and reads nothing while the other waits.
    EXPECT_EQ(claimFromAnotherLaunch(/*answer=*/false), Role::Unanswered);
}

TEST_F(SingleInstanceTest, HeldLockWithoutASocketIsNotAnInvitationToRunTwice) {
    ASSERT_EQ(first.claim(), Role::Primary);
    // Removes the name, not the listener: the first still holds its lock, but a newcomer finds no
    // path to connect to. It may neither run nor claim that a window was reopened.
    ASSERT_TRUE(QFile::remove(first.socketPath()));
    EXPECT_EQ(claimFromAnotherLaunch(), Role::Unanswered);
    EXPECT_EQ(reopens, 0);
}

TEST_F(SingleInstanceTest, NextLaunchAfterTheFirstEndedRunsItself) {
    {
        // The scope destroys this instance, and with it its hold on the directory, before `first`
        // claims.
        SingleInstance earlier(runtime.path());
        ASSERT_EQ(earlier.claim(), Role::Primary);
    }
    EXPECT_EQ(first.claim(), Role::Primary);
    EXPECT_EQ(claimFromAnotherLaunch(), Role::Secondary);
}

TEST_F(SingleInstanceTest, AChildOfTheFirstDoesNotKeepItsLock) {
    // The host outlives the application by up to two seconds; it must not hold the lock.
    QProcess child;
    {
        SingleInstance earlier(runtime.path());
        ASSERT_EQ(earlier.claim(), Role::Primary);
        // Started while the lock is held: a descriptor without close-on-exec would pass to the
        // child, which is still running when `first` claims below.
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(child.waitForStarted());
    }
    EXPECT_EQ(first.claim(), Role::Primary);
    child.kill();
    child.waitForFinished();
}

TEST_F(SingleInstanceTest, UnusableDirectoryFails) {
    // A regular file where the directory should be, so nothing can be created beneath it.
    QFile blocker(path("not-a-directory"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    SingleInstance lonely(path("not-a-directory"));
    EXPECT_EQ(lonely.claim(), Role::Failed);
}

TEST_F(SingleInstanceTest, DirectoryOthersCanWriteIsNeverUsed) {
    // 0777 and 0722 let both group and others write, 0770 the group alone; in 0722 they may write
    // but not read.
    for (const auto mode : {0777, 0770, 0722}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), mode), 0);
        SingleInstance guard(runtime.path());
        EXPECT_EQ(guard.claim(), Role::Failed);
        // The refusal has to come before anything is created there.
        EXPECT_FALSE(QFile::exists(path("oskeltra.lock")));
    }
    // The same directory works once private, so the mode was the reason for the refusals.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    EXPECT_EQ(first.claim(), Role::Primary);
}

TEST_F(SingleInstanceTest, DirectoryOfAnotherUserIsNeverUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the directory away";
    ASSERT_EQ(::chown(QFile::encodeName(runtime.path()).constData(), 65534, 65534), 0);
    // Root can still write here after the change, so a refusal must come from comparing the owner,
    // not from a failed write.
    EXPECT_FALSE(SingleInstance::ownedAndPrivate(runtime.path()));
    EXPECT_EQ(first.claim(), Role::Failed);
}

TEST_F(SingleInstanceTest, WithoutARuntimeDirectoryOnlyOurOwnFallbackIsTried) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const QStringList directories = SingleInstance::defaultDirectories();
    // Put back before the first assertion: a failing ASSERT leaves the test at once, and later
    // tests would then run without the variable.
    qputenv("XDG_RUNTIME_DIR", saved);
    ASSERT_EQ(directories.size(), 1);
    EXPECT_TRUE(directories.front().endsWith(QStringLiteral("/Oskeltra/instance")))
        << directories.front().toStdString();
    // Qt itself answers a missing XDG_RUNTIME_DIR with a temporary folder named runtime- plus the
    // user name; that one must not be offered.
    EXPECT_FALSE(directories.front().contains(QStringLiteral("runtime-")));
}

TEST_F(SingleInstanceTest, LockFileDeletedUnderTheFirstStillHandsOverToIt) {
    ASSERT_EQ(first.claim(), Role::Primary);
    // With the name gone, a later launch could create and lock a new file of its own while the
    // first still runs. Secondary shows that it found the running one all the same.
    ASSERT_TRUE(QFile::remove(path("oskeltra.lock")));
    EXPECT_EQ(claimFromAnotherLaunch(), Role::Secondary);
    EXPECT_EQ(reopens, 1);
}

TEST_F(SingleInstanceTest, OtherMessagesDoNotReopen) {
    ASSERT_EQ(first.claim(), Role::Primary);
    QLocalSocket socket;
    socket.connectToServer(first.socketPath());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("show everything\n");
    ASSERT_TRUE(socket.waitForBytesWritten(2000));
    QElapsedTimer clock;
    clock.start();
    // Both ends live on this thread: processEvents lets the first instance read and hang up,
    // waitForDisconnected lets the client notice. Waiting on the client alone would keep the
    // server from running.
    while (socket.state() == QLocalSocket::ConnectedState && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        socket.waitForDisconnected(20);
    }
    EXPECT_NE(socket.state(), QLocalSocket::ConnectedState);
    EXPECT_EQ(reopens, 0);
}

TEST_F(SingleInstanceTest, LaunchesThatFindNoUsableDirectoryHandOverToTheFirst) {
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0777), 0);
    // It holds no lock: the caller runs no host, but later launches find it.
    ASSERT_EQ(first.claim(), Role::Failed);
    // The later launch meets the same 0777 directory, so it must find the first without any lock
    // to tell it that one is running.
    EXPECT_EQ(claimFromAnotherLaunch(), Role::Secondary);
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(claimFromAnotherLaunch(), Role::Secondary);
    EXPECT_EQ(reopens, 2);
    EXPECT_FALSE(QFile::exists(path("oskeltra.lock")));
}

TEST_F(SingleInstanceTest, AFailedClaimSucceedsOnceTheDirectoryIsPutRight) {
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0777), 0);
    ASSERT_EQ(first.claim(), Role::Failed);
    // A repeated claim must not take leftovers of the failed one for success.
    ASSERT_EQ(first.claim(), Role::Failed) << "nothing was put right yet";
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    EXPECT_EQ(first.claim(), Role::Primary);
    EXPECT_EQ(claimFromAnotherLaunch(), Role::Secondary);
    EXPECT_EQ(reopens, 1);
}

TEST_F(SingleInstanceTest, RetryWithoutAGuardHoldsTheLibraryOnceTheGuardIsUsable) {
    // As the program wires a launch whose guard failed: every hold tries the guard again.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0777), 0);
    ASSERT_EQ(first.claim(), Role::Failed);
    // A directory of its own, as the mode of `runtime` is changed during the test.
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    const std::string library = disk.filePath("Oskeltra").toStdString();
    // The callback is the guard. At 0777 the claim fails and hold() reports Uncoordinated; after
    // the change to 0700 the claim gives Primary and the flock-based lock is really taken.
    UncoordinatedLibraryLock lock([this] { return first.claim() == Role::Primary; },
                                  std::make_shared<FlockLibraryLock>());
    EXPECT_EQ(lock.hold(library), LibraryLock::Result::Uncoordinated);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(library))) << "touched without a guard";
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    EXPECT_EQ(lock.hold(library), LibraryLock::Result::Held);
    // A second lock object is refused, even in this process, which proves that the library is held
    // and not merely reported so.
    EXPECT_EQ(FlockLibraryLock().hold(library), LibraryLock::Result::HeldElsewhere);
}

TEST_F(SingleInstanceTest, AnotherUsersListenerAtTheMeetingNameIsNotAskedNorObeyed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0777), 0);
    const QByteArray name = first.uncoordinatedName().toUtf8();
    // Tells the parent when the child listens; claiming earlier could miss it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        ::close(ready[0]);
        // The group goes first: once setuid has given up root, setgid would be refused. _exit
        // skips the exit handlers and static destructors that fork copied from the test.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The zero byte left at sun_path[0] puts the name in Linux's abstract namespace: there is
        // no file, so directory permissions do not protect it.
        std::memcpy(address.sun_path + 1, name.constData(), name.size());
        // An abstract name is as long as the given size says, trailing zeros included. For a name
        // of 20 bytes this is 2 + 1 + 20 = 23; sizeof address would bind a different, padded name.
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd, 8) != 0)
            ::_exit(4);
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], "x", 1);
        // Accepts and answers as an instance would.
        for (;;) {
            const int peer = ::accept(fd, nullptr, nullptr);
            if (peer >= 0) {
                [[maybe_unused]] const ssize_t sent = ::write(peer, "shown\n", 6);
                ::close(peer);
            }
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child has bound and listens. If it exits early, read returns 0 instead of
    // hanging, because the parent has closed its own write end.
    const bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    // Neither handed over to it nor sent away by it: this launch stays, failed closed.
    if (listening) {
        // EXPECT and not ASSERT, so that the child is still killed and reaped below when this
        // fails.
        EXPECT_EQ(first.claim(), Role::Failed);
    }
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
    ASSERT_TRUE(listening);
}

} // namespace
} // namespace oskeltra
