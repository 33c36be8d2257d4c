/*
 * Tries the library lock on real folders below a temporary directory: who gets it, which refusal
 * the others are given, which modes the folder and lock file end up with, and what happens when
 * something else sits at the lock file's name. Rival holders are mostly further lock objects in
 * the same process. Another user is played by a child process that gives up root, so those tests
 * skip when not run as root. A child hands its result back as its exit code, which is why results
 * are cast to int.
 */
#include "platform/linux/FlockLibraryLock.h"

#include "tests/support/OtherUserLock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace oskeltra {
namespace {

using Result = LibraryLock::Result;

using namespace std::chrono_literals;

// Runs `body` in a forked child and gives its exit code, or nullopt when it did not end
// within `limit` (the child is killed then).
std::optional<int> inChild(const std::function<int()>& body, std::chrono::milliseconds limit) {
    // The child is a copy of the whole test process. It leaves through _exit, because returning
    // would run the rest of the tests a second time and clean up folders the parent still uses.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        // Polled without blocking, so that the limit can be kept. A child ended by a signal gives
        // -1, which no exit code can be, since those run from 0 to 255.
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(5ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    // The child has been killed and waited for by now, so neither a process nor a zombie is left
    // behind.
    return std::nullopt;
}

// `body` as the other user, nobody, in a child of its own.
int asOtherUser(const std::function<int()>& body) {
    return inChild(
               [&body] {
                   // The group goes first: once the user is no longer root, changing the group
                   // would be refused. Exit code 100 means the switch itself failed, and -1 from
                   // the outer function a time-out or a death by signal.
                   if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                       return 100;
                   return body();
               },
               10s)
        .value_or(-1);
}

// Uses lstat, so a symlink would be described itself and not its target. A path that cannot be
// examined gives 0, which matches none of the modes expected here.
mode_t modeOf(const QString& path) {
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// `first` is declared after `base` and so is destroyed before it: the lock goes before the
// temporary folder is removed. SetUp does not create the library folder; a test either makes it or
// leaves that to hold().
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
        // Asked once more to show that the repeated hold did not let go of the lock on the way.
        EXPECT_EQ(first.hold(library()), Result::HeldElsewhere);
    }
    EXPECT_EQ(first.hold(library()), Result::Held);
}

// A flock belongs to the open file, not to its name. After the removal, a second holder could
// create a new file at that name and lock it at once, so this refusal cannot rest on the lock file
// alone.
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
    // The old folder is asked for first, to show that it was let go, and then the new one, to show
    // that it is really held.
    EXPECT_EQ(second.hold(library()), Result::Held);
    EXPECT_EQ(second.hold(other), Result::HeldElsewhere);
}

// A flock lasts until every copy of its descriptor is closed. A child that kept an inherited copy
// would go on holding the library after the lock object is gone.
TEST_F(FlockLibraryLockTest, AChildStartedWhileHeldDoesNotKeepIt) {
    QProcess child;
    {
        FlockLibraryLock earlier;
        ASSERT_EQ(earlier.hold(library()), Result::Held);
        // Started while the lock is held, and long-lived enough to be still running when the
        // library is asked for again below.
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(child.waitForStarted());
    }
    EXPECT_EQ(first.hold(library()), Result::Held);
    child.kill();
    child.waitForFinished();
}

TEST_F(FlockLibraryLockTest, FolderThatCannotBeMadeIsUnavailable) {
    // A plain file stands where a parent folder is needed, so making the folder fails even for
    // root, whom permission bits would not stop.
    QFile blocker(base.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    EXPECT_EQ(first.hold(base.filePath("file/Oskeltra").toStdString()), Result::Unavailable);
}

TEST_F(FlockLibraryLockTest, AnotherUserSharingTheFolderIsKeptOutAndNamed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    // A folder both users can write, as a shared disk would be.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(library())));
    // QTemporaryDir makes its folder for the owner alone and mkpath is subject to the umask, so
    // every level is opened explicitly.
    for (const QString& dir :
         {base.path(), base.filePath("Pictures"), QString::fromStdString(library())})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    auto holder = std::make_unique<FlockLibraryLock>();
    ASSERT_EQ(holder->hold(library()), Result::Held);

    // The child inherits the holder's descriptors through fork, but its new lock object opens the
    // folder afresh and so competes with the holder like any other process.
    auto otherUserHolds = [this] {
        return asOtherUser([this] { return static_cast<int>(FlockLibraryLock().hold(library())); });
    };
    EXPECT_EQ(otherUserHolds(), static_cast<int>(Result::HeldByAnotherUser));
    holder.reset();
    // With the holder gone the same user succeeds, so the refusal above came from the live lock
    // and not from missing permissions.
    EXPECT_EQ(otherUserHolds(), static_cast<int>(Result::Held));
}

TEST_F(FlockLibraryLockTest, MadeForItsOwnerAlone) {
    // Fixed, so the result does not depend on the caller's umask. Default modes under 022 would
    // give 0755 and 0644, so 0700 and 0600 show that the lock asks for the tighter ones itself.
    const auto oldMask = ::umask(022);
    ASSERT_EQ(first.hold(library()), Result::Held);
    ::umask(oldMask);
    EXPECT_EQ(modeOf(QString::fromStdString(library())), 0700u);
    EXPECT_EQ(modeOf(lockFile()), 0600u);
}

struct ExistingFolderCase {
    const char* name;
    mode_t folder;
    mode_t lockFile; // what a new lock file in it gets
};

class ExistingFolder : public FlockLibraryLockTest,
                       public ::testing::WithParamInterface<ExistingFolderCase> {};

TEST_P(ExistingFolder, KeepsItsModesAndGivesTheLockFileNoMoreThanTheFolderGives) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(library())));
    ASSERT_EQ(::chmod(library().c_str(), GetParam().folder), 0);
    // With no umask nothing is masked away by chance: the lock file's mode is what hold() chose.
    const auto oldMask = ::umask(0);
    ASSERT_EQ(first.hold(library()), Result::Held);
    ::umask(oldMask);
    EXPECT_EQ(modeOf(QString::fromStdString(library())), GetParam().folder);
    EXPECT_EQ(modeOf(lockFile()), GetParam().lockFile);
}

// The lock file gives group and others read where the folder gives them read, and never write. For
// example 0770 leads to 0640, while 0711 grants only entering and leads to 0600.
INSTANTIATE_TEST_SUITE_P(Modes, ExistingFolder,
                         ::testing::Values(ExistingFolderCase{"Private", 0700, 0600},
                                           ExistingFolderCase{"SharedWithAGroup", 0770, 0640},
                                           ExistingFolderCase{"ReadableByAll", 0755, 0644},
                                           ExistingFolderCase{"OnlyEnterable", 0711, 0600}),
                         [](const auto& info) { return std::string(info.param.name); });

// What another user may have put at the lock file's name in a folder they can write.
enum class Planted { Fifo, Directory, Symlink, OtherUsersFile };

class PlantedLockFile : public FlockLibraryLockTest,
                        public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedLockFile, IsRefusedAtOnce) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(library())));
    const QByteArray path = QFile::encodeName(lockFile());
    switch (GetParam()) {
    // Opening a FIFO can block until its other end is opened, which is the case the time limit
    // below is for.
    case Planted::Fifo:
        ASSERT_EQ(::mkfifo(path.constData(), 0666), 0);
        break;
    case Planted::Directory:
        ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
        break;
    // The target does not exist, so an open that followed the link could create a file outside the
    // library.
    case Planted::Symlink:
        ASSERT_EQ(
            ::symlink(QFile::encodeName(base.filePath("elsewhere")).constData(), path.constData()),
            0);
        break;
    case Planted::OtherUsersFile:
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give the file away";
        // The temporary QFile creates an empty file and closes it at once; the next line gives it
        // to user 65534.
        ASSERT_TRUE(QFile(lockFile()).open(QIODevice::WriteOnly));
        ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
        break;
    }
    // In a child, so that an open that blocks shows as a time-out, not a hung test.
    const auto outcome = inChild([this] { return static_cast<int>(first.hold(library())); }, 5s);
    ASSERT_TRUE(outcome.has_value()) << "the lock blocked on what it found";
    // A child that crashed has the value -1, so it passes the time-out check above but fails here.
    EXPECT_EQ(*outcome, static_cast<int>(Result::Unavailable));
    // And in this process, for what is held afterwards.
    EXPECT_EQ(first.hold(library()), Result::Unavailable);
}

// The names are indexed by the enum's value, so they must stay in the order of Planted, and a new
// kind needs its name at the same place.
std::string plantedName(const ::testing::TestParamInfo<Planted>& info) {
    constexpr const char* names[] = {"Fifo", "Directory", "Symlink", "OtherUsersFile"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedLockFile,
                         ::testing::Values(Planted::Fifo, Planted::Directory, Planted::Symlink,
                                           Planted::OtherUsersFile),
                         plantedName);

TEST_F(FlockLibraryLockTest, AnotherUserCannotEvenOpenANewLibrary) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    // Everything up to the library is open to all; the library is made private.
    ASSERT_TRUE(QDir().mkpath(base.filePath("Pictures")));
    // The library itself is not made here: hold() has to create it, since a folder that already
    // exists keeps its modes.
    for (const QString& dir : {base.path(), base.filePath("Pictures")})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    {
        FlockLibraryLock made;
        ASSERT_EQ(made.hold(library()), Result::Held);
    }
    // Nobody holds it now, yet the other user can neither lock the folder nor its file.
    const auto theirs = asOtherUser([this] {
        const int dir = ::open(library().c_str(), O_RDONLY | O_DIRECTORY);
        const int file = ::open(QFile::encodeName(lockFile()).constData(), O_RDONLY);
        // Adds 1 if the folder could not be opened and 2 if the file could not, so 3 means both
        // were refused and a smaller number tells which one was not.
        return (dir < 0 ? 1 : 0) + (file < 0 ? 2 : 0);
    });
    EXPECT_EQ(theirs, 3);
    EXPECT_EQ(first.hold(library()), Result::Held);
}

TEST_F(FlockLibraryLockTest, AFolderOpenToAllThatAnotherUserLocksIsNamedAsTheirs) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    // A folder left readable by all, as an older release made it: its modes are kept.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(library())));
    // With 0755 the other user can read the folder but not write in it. That is enough to lock it,
    // as flock only needs an open descriptor.
    for (const QString& dir :
         {base.path(), base.filePath("Pictures"), QString::fromStdString(library())})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    test::OtherUserLock theirs(library());
    ASSERT_TRUE(theirs.held());
    EXPECT_EQ(first.hold(library()), Result::HeldByAnotherUser);
    // The same lock taken by one of ours is not another user's.
    FlockLibraryLock ours;
    // The other user's lock has to go first, or `ours` would be refused as well.
    theirs.release();
    ASSERT_EQ(ours.hold(library()), Result::Held);
    EXPECT_EQ(first.hold(library()), Result::HeldElsewhere);
}

} // namespace
} // namespace oskeltra
