#include "platform/linux/SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace oskeltra {

void PrintTo(SingleInstance::Role role, std::ostream* out) {
    constexpr const char* names[] = {"Primary", "Secondary", "Failed", "Unanswered"};
    *out << names[static_cast<int>(role)];
}

namespace {

using Role = SingleInstance::Role;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        QObject::connect(&first, &SingleInstance::reopenRequested, [this] { ++reopens; });
    }

    // A later launch's claim on its own thread; this thread answers while it waits,
    // unless `answer` is false.
    Role claimFromAnotherLaunch(bool answer = true) {
        std::atomic<bool> done = false;
        Role role = Role::Primary;
        std::thread other([&] {
            SingleInstance second(runtime.path());
            role = second.claim();
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        while (answer && !done && clock.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        other.join();
        return role;
    }

    QString path(const char* name) const { return runtime.filePath(QString::fromUtf8(name)); }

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
    ASSERT_TRUE(QFile::remove(first.socketPath()));
    EXPECT_EQ(claimFromAnotherLaunch(), Role::Unanswered);
    EXPECT_EQ(reopens, 0);
}

TEST_F(SingleInstanceTest, NextLaunchAfterTheFirstEndedRunsItself) {
    {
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
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(child.waitForStarted());
    }
    EXPECT_EQ(first.claim(), Role::Primary);
    child.kill();
    child.waitForFinished();
}

TEST_F(SingleInstanceTest, UnusableDirectoryFails) {
    QFile blocker(path("not-a-directory"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    SingleInstance lonely(path("not-a-directory"));
    EXPECT_EQ(lonely.claim(), Role::Failed);
}

TEST_F(SingleInstanceTest, DirectoryOthersCanWriteIsNeverUsed) {
    for (const auto mode : {0777, 0770, 0722}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), mode), 0);
        SingleInstance guard(runtime.path());
        EXPECT_EQ(guard.claim(), Role::Failed);
        EXPECT_FALSE(QFile::exists(path("oskeltra.lock")));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    EXPECT_EQ(first.claim(), Role::Primary);
}

TEST_F(SingleInstanceTest, DirectoryOfAnotherUserIsNeverUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the directory away";
    ASSERT_EQ(::chown(QFile::encodeName(runtime.path()).constData(), 65534, 65534), 0);
    EXPECT_FALSE(SingleInstance::ownedAndPrivate(runtime.path()));
    EXPECT_EQ(first.claim(), Role::Failed);
}

TEST_F(SingleInstanceTest, WithoutARuntimeDirectoryOnlyOurOwnFallbackIsTried) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const QStringList directories = SingleInstance::defaultDirectories();
    qputenv("XDG_RUNTIME_DIR", saved);
    ASSERT_EQ(directories.size(), 1);
    EXPECT_TRUE(directories.front().endsWith(QStringLiteral("/Oskeltra/instance")))
        << directories.front().toStdString();
    EXPECT_FALSE(directories.front().contains(QStringLiteral("runtime-")));
}

TEST_F(SingleInstanceTest, LockFileDeletedUnderTheFirstStillHandsOverToIt) {
    ASSERT_EQ(first.claim(), Role::Primary);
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
    while (socket.state() == QLocalSocket::ConnectedState && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        socket.waitForDisconnected(20);
    }
    EXPECT_NE(socket.state(), QLocalSocket::ConnectedState);
    EXPECT_EQ(reopens, 0);
}

} // namespace
} // namespace oskeltra
