#include "platform/linux/FlockLibraryLock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oskeltra {
namespace {

using Result = LibraryLock::Result;

class FlockLibraryLockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(base.isValid()); }
    std::string library() const { return base.filePath("Pictures/Oskeltra").toStdString(); }
    QString lockFile() const { return base.filePath("Pictures/Oskeltra/.oskeltra.lock"); }

    QTemporaryDir base;
    FlockLibraryLock first;
};

TEST_F(FlockLibraryLockTest, CreatesTheMissingFolderAndHoldsItAgainstAnyOtherHolderUntilItGoes) {
    {
        FlockLibraryLock holder;
        ASSERT_EQ(holder.hold(library()), Result::Held);
        EXPECT_TRUE(QFile::exists(lockFile()));
        // A second holder in the same process has its own open file: flock keeps them apart.
        EXPECT_EQ(first.hold(library()), Result::HeldElsewhere);
        // Holding it again is no change.
        EXPECT_EQ(holder.hold(library()), Result::Held);
        EXPECT_EQ(first.hold(library()), Result::HeldElsewhere);
    }
    EXPECT_EQ(first.hold(library()), Result::Held);
}

TEST_F(FlockLibraryLockTest, DeletedLockFileDoesNotFreeTheLibrary) {
    ASSERT_EQ(first.hold(library()), Result::Held);
    ASSERT_TRUE(QFile::remove(lockFile()));
    FlockLibraryLock second;
    EXPECT_EQ(second.hold(library()), Result::HeldElsewhere);
}

TEST_F(FlockLibraryLockTest, HoldingAnotherFolderLetsGoOfTheFirst) {
    const std::string other = base.filePath("Elsewhere/Oskeltra").toStdString();
    ASSERT_EQ(first.hold(library()), Result::Held);
    ASSERT_EQ(first.hold(other), Result::Held);
    FlockLibraryLock second;
    EXPECT_EQ(second.hold(library()), Result::Held);
    EXPECT_EQ(second.hold(other), Result::HeldElsewhere);
}

TEST_F(FlockLibraryLockTest, AChildStartedWhileHeldDoesNotKeepIt) {
    QProcess child;
    {
        FlockLibraryLock earlier;
        ASSERT_EQ(earlier.hold(library()), Result::Held);
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(child.waitForStarted());
    }
    EXPECT_EQ(first.hold(library()), Result::Held);
    child.kill();
    child.waitForFinished();
}

TEST_F(FlockLibraryLockTest, FolderThatCannotBeMadeIsUnavailable) {
    QFile blocker(base.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    EXPECT_EQ(first.hold(base.filePath("file/Oskeltra").toStdString()), Result::Unavailable);
}

TEST_F(FlockLibraryLockTest, AnotherUserSharingTheFolderIsKeptOut) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    // A folder both users can write, as a shared disk would be.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(library())));
    for (const QString& dir :
         {base.path(), base.filePath("Pictures"), QString::fromStdString(library())})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    auto holder = std::make_unique<FlockLibraryLock>();
    ASSERT_EQ(holder->hold(library()), Result::Held);

    // The other user: nobody, in a child of its own.
    auto otherUserHolds = [this] {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            FlockLibraryLock theirs;
            ::_exit(static_cast<int>(theirs.hold(library())));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(otherUserHolds(), static_cast<int>(Result::HeldElsewhere));
    holder.reset();
    EXPECT_EQ(otherUserHolds(), static_cast<int>(Result::Held));
}

} // namespace
} // namespace oskeltra
