// The built program, launched many times at once under the conditions that once let two hosts
// write one library: no runtime directory and a hostile fallback, a runtime directory out of
// inodes, a lock file deleted under a running instance, two users sharing a library. And the
// exits that once left a host behind: a lost X server, a stopped host at quit.

#include "model/Texts.h"
#include "platform/LibraryLock.h"
#include "platform/linux/FlockLibraryLock.h"
#include "tests/app/AppProcess.h"
#include "tests/app/Sandbox.h"
#include "tests/app/ShellFixture.h"
#include "tests/support/OtherUserLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace oskeltra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int launches = 10;
constexpr uid_t otherUser = 65534; // nobody

bool chownTree(const QString& path, uid_t user) {
    const QByteArray name = QFile::encodeName(path);
    if (::lchown(name.constData(), user, user) != 0)
        return false;
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return true;
    for (const QString& entry : QDir(path).entryList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::NoDotAndDotDot | QDir::System))
        if (!chownTree(QDir(path).filePath(entry), user))
            return false;
    return true;
}

// Whether `user` can run the built program from where it lies.
bool canRun(uid_t user) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
            ::_exit(2);
        ::_exit(::access(OSKELTRA_PROGRAM, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::vector<std::string> without(std::vector<std::string> env, const std::string& name) {
    std::erase_if(env, [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
    return env;
}

std::vector<std::string> with(std::vector<std::string> env, const std::string& entry) {
    env = without(std::move(env), entry.substr(0, entry.find('=')));
    env.push_back(entry);
    return env;
}

class LibraryGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox.valid());
        ASSERT_TRUE(adoptOrphans());
    }

    void TearDown() override {
        programs.clear();
        reapAllChildren();
        for (const QString& point : mounts)
            ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        if (HasFailure()) {
            for (const QString& log : logs) {
                std::ifstream file(log.toStdString());
                std::cerr << "output of " << log.toStdString() << ":\n" << file.rdbuf() << "\n";
            }
        }
    }

    AppProcess& launch(const Sandbox& where, const std::vector<std::string>& env,
                       std::optional<uid_t> user = std::nullopt) {
        if (!logs.contains(where.logFile()))
            logs.insert(where.logFile());
        programs.push_back(std::make_unique<AppProcess>(env, where.logFile().toStdString(), user));
        EXPECT_TRUE(programs.back()->started());
        return *programs.back();
    }

    // Saves `library` as the folder of `where`, as an earlier run would have.
    static bool saveFolder(const Sandbox& where, const QString& library) {
        if (!QDir().mkpath(where.configHome() + "/Oskeltra"))
            return false;
        QFile settings(where.configHome() + "/Oskeltra/Oskeltra.conf");
        const QByteArray text = "[General]\nLibraryDirectory=" + library.toUtf8() + "\n";
        return settings.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               settings.write(text) == text.size();
    }

    // Every host any program of ours runs now.
    std::set<pid_t> hostsNow() {
        std::set<pid_t> found;
        for (auto& program : programs)
            for (pid_t host : program->hosts())
                found.insert(host);
        return found;
    }

    struct Census {
        std::set<pid_t> everSeen; // every host seen at any time
        std::size_t mostAtOnce = 0;
        int exitedZero = 0;
        int stillRunning = 0;
    };
    // Watches every program until `settled` says the launches are over and a further quiet
    // spell has passed, or `limit` ends it.
    Census watch(std::size_t expectedRunning, std::chrono::milliseconds limit = 60s) {
        Census census;
        const auto until = Clock::now() + limit;
        bool quiet = false;
        Clock::time_point quietSince;
        while (Clock::now() < until) {
            const auto hosts = hostsNow();
            census.everSeen.insert(hosts.begin(), hosts.end());
            census.mostAtOnce = std::max(census.mostAtOnce, hosts.size());
            std::size_t running = 0;
            for (auto& program : programs)
                running += program->running() ? 1 : 0;
            if (running == expectedRunning && hosts.size() == 1) {
                if (!quiet) {
                    quiet = true;
                    quietSince = Clock::now();
                }
                // Long enough for a late launch to have started a host of its own.
                if (Clock::now() - quietSince > 1500ms)
                    break;
            } else {
                quiet = false;
            }
            std::this_thread::sleep_for(10ms);
        }
        for (auto& program : programs) {
            if (program->running()) {
                ++census.stillRunning;
                continue;
            }
            const auto status = program->waitForExit(0ms);
            if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
                ++census.exitedZero;
        }
        return census;
    }

    // Ten launches of the same user at once: one runs one host, nine hand over and leave.
    void expectOneHostFromTenLaunches(const std::vector<std::string>& env) {
        ASSERT_TRUE(sandbox.saveLibraryFolder());
        for (int i = 0; i < launches; ++i)
            launch(sandbox, env);
        const auto census = watch(1);
        EXPECT_EQ(census.everSeen.size(), 1u);
        EXPECT_EQ(census.mostAtOnce, 1u);
        EXPECT_EQ(census.stillRunning, 1);
        EXPECT_EQ(census.exitedZero, launches - 1);
        EXPECT_TRUE(QFileInfo::exists(sandbox.libraryFolder() + "/.oskeltra.lock"));
    }

    bool mountTmpfs(const QString& point, const char* options) {
        if (::geteuid() != 0)
            return false;
        if (::mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", 0, options) != 0)
            return false;
        mounts.push_back(point);
        return true;
    }

    QString fallbackDirectory() const { return sandbox.root() + "/home/.cache/Oskeltra/instance"; }

    // Until the log of `where` holds `text`, within `limit`.
    static bool logSays(const Sandbox& where, const std::string& text,
                        std::chrono::milliseconds limit = 20s) {
        const auto until = Clock::now() + limit;
        do {
            std::ifstream file(where.logFile().toStdString());
            const std::string log((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
            if (log.find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(10ms);
        } while (Clock::now() < until);
        return false;
    }

    // Until the running program listens for later launches in the sandbox's runtime folder.
    bool listening(AppProcess& program, std::chrono::milliseconds limit = 20s) const {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until && program.running()) {
            if (QFileInfo::exists(sandbox.runtimeDirectory() + "/oskeltra.socket"))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // A further launch, watched until it ends: its wait status, and whether it ever ran a
    // host of its own.
    std::pair<std::optional<int>, bool> launchAndWatch(const std::vector<std::string>& env,
                                                       std::chrono::milliseconds limit = 20s) {
        auto& again = launch(sandbox, env);
        bool ranHost = false;
        const auto until = Clock::now() + limit;
        while (Clock::now() < until && again.running()) {
            ranHost = ranHost || !again.hosts().empty();
            std::this_thread::sleep_for(5ms);
        }
        return {again.waitForExit(0ms), ranHost};
    }

    // `program` answers, so a later launch hands over to it and ends with 0; neither runs a
    // host.
    void expectALaterLaunchHandsOverWithoutAHost(AppProcess& program) {
        ASSERT_TRUE(listening(program));
        const auto [again, ranHost] = launchAndWatch(sandbox.environment());
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(WIFEXITED(*again) && WEXITSTATUS(*again) == 0) << *again;
        EXPECT_FALSE(ranHost);
        EXPECT_TRUE(program.hosts().empty());
    }

    // The library's folder and everything under the sandbox's lib/, as names.
    std::vector<std::string> namesUnderLib() const {
        std::vector<std::string> names;
        const std::filesystem::path lib = sandbox.root().toStdString() + "/lib";
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(lib, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            names.push_back(it->path().lexically_relative(lib).string());
        return names;
    }

    Sandbox sandbox;
    std::vector<std::unique_ptr<AppProcess>> programs;
    std::set<QString> logs;
    std::vector<QString> mounts;
};

TEST_F(LibraryGuardTest, NoRuntimeDirectoryAndAHostileFallbackStillGiveOneHost) {
    // Qt's own fallback for a missing XDG_RUNTIME_DIR, made first by another user for all.
    const QString hostile = sandbox.root() + "/tmp/runtime-" + qEnvironmentVariable("USER", "root");
    ASSERT_TRUE(QDir().mkpath(hostile));
    ASSERT_EQ(::chmod(QFile::encodeName(hostile).constData(), 0777), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(hostile).constData(), otherUser, otherUser), 0);
    }
    auto env = without(sandbox.environment(), "XDG_RUNTIME_DIR");
    env = with(env, "TMPDIR=" + (sandbox.root() + "/tmp").toStdString());

    expectOneHostFromTenLaunches(env);
    EXPECT_TRUE(QDir(hostile).isEmpty()) << "the hostile directory was used";
    EXPECT_TRUE(QFileInfo::exists(fallbackDirectory() + "/oskeltra.socket"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(fallbackDirectory()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << info.st_mode;
}

TEST_F(LibraryGuardTest, RuntimeDirectoryOpenToOthersIsNotUsed) {
    ASSERT_EQ(::chmod(QFile::encodeName(sandbox.runtimeDirectory()).constData(), 0777), 0);
    expectOneHostFromTenLaunches(sandbox.environment());
    EXPECT_FALSE(QFileInfo::exists(sandbox.runtimeDirectory() + "/oskeltra.lock"));
    EXPECT_TRUE(QFileInfo::exists(fallbackDirectory() + "/oskeltra.lock"));
}

TEST_F(LibraryGuardTest, RuntimeDirectoryWithoutInodesStillGivesOneHost) {
    // Room for its own root and nothing else.
    if (!mountTmpfs(sandbox.runtimeDirectory(), "size=64k,nr_inodes=1,mode=0700"))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    QFile probe(sandbox.runtimeDirectory() + "/probe");
    ASSERT_FALSE(probe.open(QIODevice::WriteOnly)) << "the runtime directory still has inodes";
    expectOneHostFromTenLaunches(sandbox.environment());
    EXPECT_TRUE(QFileInfo::exists(fallbackDirectory() + "/oskeltra.lock"));
}

TEST_F(LibraryGuardTest, LockFileDeletedUnderARunningInstanceStillGivesOneHost) {
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    auto& first = launch(sandbox, sandbox.environment());
    const auto host = first.waitForHost(20s);
    ASSERT_TRUE(host.has_value());
    ASSERT_TRUE(QFile::remove(sandbox.runtimeDirectory() + "/oskeltra.lock"));
    for (int i = 0; i < launches; ++i)
        launch(sandbox, sandbox.environment());
    const auto census = watch(1);
    EXPECT_EQ(census.everSeen, std::set<pid_t>{*host});
    EXPECT_EQ(census.exitedZero, launches);
    EXPECT_TRUE(first.running());
}

TEST_F(LibraryGuardTest, TwoUsersSharingOneLibraryRunOneHost) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    if (!canRun(otherUser))
        GTEST_SKIP() << "the other user cannot reach the built program here";
    // A disk both users write to.
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
    const QString library = shared.filePath("Oskeltra");
    ASSERT_TRUE(QDir().mkpath(library));
    ASSERT_EQ(::chmod(QFile::encodeName(library).constData(), 0777), 0);

    Sandbox theirs;
    ASSERT_TRUE(theirs.valid());
    ASSERT_TRUE(saveFolder(sandbox, library));
    ASSERT_TRUE(saveFolder(theirs, library));
    ASSERT_TRUE(chownTree(theirs.root(), otherUser));

    for (int i = 0; i < launches; ++i) {
        if (i % 2 == 0)
            launch(sandbox, sandbox.environment());
        else
            launch(theirs, theirs.environment(), otherUser);
    }
    // One of each user keeps running: one with the host, one that shows the library in use.
    const auto census = watch(2);
    EXPECT_EQ(census.everSeen.size(), 1u);
    EXPECT_EQ(census.mostAtOnce, 1u);
    EXPECT_EQ(census.stillRunning, 2);
    EXPECT_EQ(census.exitedZero, launches - 2);
}

TEST_F(LibraryGuardTest, NoGuardAnywhereStartsNoHost) {
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    ASSERT_EQ(::chmod(QFile::encodeName(sandbox.runtimeDirectory()).constData(), 0777), 0);
    // The cache directory cannot hold our directory either.
    QFile blocker(sandbox.root() + "/cache-is-a-file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    auto env = with(sandbox.environment(),
                    "XDG_CACHE_HOME=" + (sandbox.root() + "/cache-is-a-file").toStdString());
    auto& program = launch(sandbox, env);
    // It runs, shows its window, and never starts a host.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(program.hosts().empty());
    EXPECT_FALSE(QFileInfo::exists(sandbox.libraryFolder() + "/.oskeltra.lock"));
    program.signal(SIGTERM);
    EXPECT_TRUE(program.waitForExit(10s).has_value());
}

TEST_F(LibraryGuardTest, StoppedHostAtQuitEnds) {
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    auto& program = launch(sandbox, sandbox.environment());
    const auto host = program.waitForHost(20s);
    ASSERT_TRUE(host.has_value());
    // Up and serving first, so that it has its own SIGTERM handler in place.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::kill(*host, SIGSTOP), 0);
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit(10s).has_value());
    // Orphaned to us; without SIGCONT it would stay stopped for ever.
    EXPECT_TRUE(reapWithin(*host, 10s)) << "state " << processState(*host).value_or('?');
}

TEST_F(LibraryGuardTest, KilledOutrightLeavesNoHost) {
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    auto& program = launch(sandbox, sandbox.environment());
    const auto host = program.waitForHost(20s);
    ASSERT_TRUE(host.has_value());
    program.signal(SIGKILL);
    ASSERT_TRUE(program.waitForExit(10s).has_value());
    const auto killed = Clock::now();
    EXPECT_TRUE(reapWithin(*host, 1s)) << "state " << processState(*host).value_or('?');
    RecordProperty(
        "HostEndedAfterMs",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count()));
}

TEST_F(LibraryGuardTest, AFatalWarningEndsEvenAStoppedHost) {
    // Each hand-over brings the window up, which the offscreen platform answers with a
    // warning: the program aborts on the twentieth, long after the host has started.
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    const auto env = with(sandbox.environment(), "QT_FATAL_WARNINGS=20");
    auto& program = launch(sandbox, env);
    const auto host = program.waitForHost(20s);
    ASSERT_TRUE(host.has_value());
    // Stopped, only the program's own last step can end it: the kernel's SIGTERM at our
    // death would wait for a SIGCONT that nobody sends.
    ASSERT_EQ(::kill(*host, SIGSTOP), 0);
    ASSERT_TRUE(listening(program));
    const auto others = without(env, "QT_FATAL_WARNINGS");
    for (int i = 0; i < 40 && program.running(); ++i)
        launchAndWatch(others);
    const auto status = program.waitForExit(20s);
    ASSERT_TRUE(status.has_value()) << "no warning was made fatal";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << *status;
    EXPECT_TRUE(reapWithin(*host, 10s)) << "state " << processState(*host).value_or('?');
}

TEST_F(LibraryGuardTest, FifoForTheLockFileNeitherHangsNorStartsAHost) {
    // Planted by another user in a library folder open to all.
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    ASSERT_TRUE(QDir().mkpath(sandbox.libraryFolder()));
    ASSERT_EQ(::chmod(QFile::encodeName(sandbox.libraryFolder()).constData(), 0777), 0);
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(sandbox.libraryFolder() + "/.oskeltra.lock").constData(), 0666),
        0);
    const auto env = with(sandbox.environment(), "QT_LOGGING_RULES=oskeltra.launch=true");
    const auto started = Clock::now();
    auto& program = launch(sandbox, env);
    ASSERT_TRUE(logSays(sandbox, "library lock file is not a regular file of ours"));
    RecordProperty(
        "RefusedAfterMs",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
    // The main thread is free: a later launch is answered, and no host ever runs.
    ASSERT_NO_FATAL_FAILURE(expectALaterLaunchHandsOverWithoutAHost(program));
    program.signal(SIGTERM);
    EXPECT_TRUE(program.waitForExit(10s).has_value()) << "the quit signal was not read";
}

TEST_F(LibraryGuardTest, ANewLibraryIsClosedToOtherUsers) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    // Everything above the library is open to all, as a shared disk would be.
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    ASSERT_TRUE(QDir().mkpath(sandbox.root() + "/lib"));
    for (const QString& dir : {sandbox.root(), sandbox.root() + "/lib"})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    auto& program = launch(sandbox, sandbox.environment());
    ASSERT_TRUE(program.waitForHost(20s).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(sandbox.libraryFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << std::oct << info.st_mode;
    ASSERT_EQ(
        ::stat(QFile::encodeName(sandbox.libraryFolder() + "/.oskeltra.lock").constData(), &info),
        0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << std::oct << info.st_mode;
    // The other user can open neither to lock it; quit, and the next launch is not kept out.
    const std::string folder = sandbox.libraryFolder().toStdString();
    const pid_t other = ::fork();
    if (other == 0) {
        if (::setgid(otherUser) != 0 || ::setuid(otherUser) != 0)
            ::_exit(3);
        const bool folderShut = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY) < 0;
        const bool fileShut = ::open((folder + "/.oskeltra.lock").c_str(), O_RDONLY) < 0;
        ::_exit(folderShut && fileShut ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user got in";
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit(10s).has_value());
    auto& next = launch(sandbox, sandbox.environment());
    EXPECT_TRUE(next.waitForHost(20s).has_value());
}

TEST_F(LibraryGuardTest, AnotherUsersHoldOnAnOpenLibraryIsNamedAsTheirs) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    // A library an older release made readable by all: its modes are left as they are.
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    ASSERT_TRUE(QDir().mkpath(sandbox.libraryFolder()));
    for (const QString& dir : {sandbox.root(), sandbox.root() + "/lib", sandbox.libraryFolder()})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    const std::string folder = sandbox.libraryFolder().toStdString();
    test::OtherUserLock theirs(folder);
    ASSERT_TRUE(theirs.held());
    const auto env = with(sandbox.environment(), "QT_LOGGING_RULES=oskeltra.launch=true");
    auto& program = launch(sandbox, env);
    EXPECT_TRUE(logSays(sandbox, "the library is locked by another user's process"));
    EXPECT_TRUE(program.hosts().empty());
    theirs.release();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << std::oct << info.st_mode;
}

TEST_F(LibraryGuardTest, WithoutAGuardALaterLaunchHandsOverAndEnds) {
    // No runtime directory, and a cache folder left to someone else (a leftover of sudo).
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    ASSERT_TRUE(QDir().mkpath(fallbackDirectory()));
    const QByteArray guard = QFile::encodeName(fallbackDirectory());
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(guard.constData(), otherUser, otherUser), 0);
    else
        ASSERT_EQ(::chmod(guard.constData(), 0777), 0);
    const auto env = with(without(sandbox.environment(), "XDG_RUNTIME_DIR"),
                          "QT_LOGGING_RULES=oskeltra.instance=true");
    auto& first = launch(sandbox, env);
    ASSERT_TRUE(logSays(sandbox, "later launches meet this one"));
    for (int i = 0; i < 3; ++i) {
        const auto [status, ranHost] = launchAndWatch(env);
        ASSERT_TRUE(status.has_value()) << "a later launch stayed resident";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_FALSE(ranHost);
    }
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(first.hosts().empty()) << "a host ran without a guard";
    first.signal(SIGTERM);
    EXPECT_TRUE(first.waitForExit(10s).has_value());
}

TEST_F(LibraryGuardTest, ALibraryPathThatIsNotUtf8RunsNoHostAnywhere) {
    ASSERT_TRUE(QDir().mkpath(sandbox.configHome() + "/Oskeltra"));
    const QByteArray settings = "[General]\nLibraryDirectory=" + QFile::encodeName(sandbox.root()) +
                                "/lib/\xff\xfe/Oskeltra\n";
    {
        QFile file(sandbox.configHome() + "/Oskeltra/Oskeltra.conf");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(settings), settings.size());
    }
    ASSERT_TRUE(QDir().mkpath(sandbox.root() + "/lib"));
    auto& program = launch(sandbox, sandbox.environment());
    // Answered, it is past its launch sequence (queued before the loop ran).
    ASSERT_NO_FATAL_FAILURE(expectALaterLaunchHandsOverWithoutAHost(program));
    EXPECT_TRUE(namesUnderLib().empty()) << namesUnderLib().front();
    QFile file(sandbox.configHome() + "/Oskeltra/Oskeltra.conf");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), settings) << "the stored path was rewritten";
    program.signal(SIGTERM);
    EXPECT_TRUE(program.waitForExit(10s).has_value());
}

// Finds a free display number and runs Xvfb on it.
class XServer {
public:
    XServer() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        for (int display = 140; display < 180 && pid <= 0; ++display) {
            if (!claimable(display))
                continue;
            const std::string name = ":" + std::to_string(display);
            const std::string program = xvfb.toStdString();
            const pid_t child = ::fork();
            if (child == 0) {
                ::execl(program.c_str(), program.c_str(), name.c_str(), "-nolisten", "tcp",
                        "-screen", "0", "1024x768x24", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            const auto until = Clock::now() + 10s;
            while (Clock::now() < until &&
                   !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
                std::this_thread::sleep_for(20ms);
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display))) {
                pid = child;
                this->display = name;
            } else {
                ::kill(child, SIGKILL);
                reapWithin(child, 5s);
            }
        }
    }
    ~XServer() { kill(); }
    // SIGTERM first, so the server removes its lock and socket: left behind by SIGKILL, they
    // would use up the display numbers run by run until the test only skipped.
    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            if (!reapWithin(pid, 5s)) {
                ::kill(pid, SIGKILL);
                reapWithin(pid, 5s);
            }
            pid = -1;
        }
    }
    bool running() const { return pid > 0; }
    std::string display;

    // A display is free when no server holds it: a lock naming a process that is gone is
    // cleared together with its socket (as far as this user may), a live one is left alone.
    static bool claimable(int display) {
        const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
        std::ifstream in(lock);
        if (!in) {
            std::error_code missing;
            return !std::filesystem::exists(socket, missing);
        }
        long holder = 0;
        in >> holder;
        if (holder > 0 && (::kill(static_cast<pid_t>(holder), 0) == 0 || errno == EPERM))
            return false;
        std::error_code ignored;
        std::filesystem::remove(socket, ignored);
        std::filesystem::remove(lock, ignored);
        std::error_code missing;
        return !std::filesystem::exists(lock, missing) && !std::filesystem::exists(socket, missing);
    }

private:
    pid_t pid = -1;
};

TEST_F(LibraryGuardTest, LostXServerLeavesNoHost) {
    XServer server;
    if (!server.running())
        GTEST_SKIP() << "no Xvfb here";
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    auto env = with(sandbox.environment(), "QT_QPA_PLATFORM=xcb");
    env = with(env, "DISPLAY=" + server.display);
    auto& program = launch(sandbox, env);
    const auto host = program.waitForHost(20s);
    ASSERT_TRUE(host.has_value());
    std::this_thread::sleep_for(1s);
    // Stopped, it cannot notice its parent going: only a signal from the program ends it.
    ASSERT_EQ(::kill(*host, SIGSTOP), 0);

    server.kill();
    const auto status = program.waitForExit(20s);
    ASSERT_TRUE(status.has_value()) << "the program outlived its display";
    EXPECT_TRUE(reapWithin(*host, 10s)) << "state " << processState(*host).value_or('?');
}

// The window of a launch on the real library lock: what it says, and what its 重试 does.
class GuardedWindowTest : public ShellFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(disk.isValid());
        h.defaults->values[LibraryModel::libraryDirectoryKey] = library();
    }

    std::string library() const { return disk.filePath("Oskeltra").toStdString(); }

    // Launches with `lock`, then gives the window's error line.
    QString launchOn(std::shared_ptr<LibraryLock> lock) {
        auto ports = h.ports();
        ports.libraryLock = std::move(lock);
        construct(std::move(ports));
        launch();
        QCoreApplication::processEvents();
        auto* error = delegate->mainWindow()->findChild<QLabel*>(QStringLiteral("errorText"));
        return error && error->isVisibleTo(delegate->mainWindow()) ? error->text() : QString();
    }

    QString shown(const char* text) const {
        return QCoreApplication::translate(textcontexts::model, text);
    }

    void pressRetry() {
        auto* retry = delegate->mainWindow()->findChild<QPushButton*>(QStringLiteral("retry"));
        ASSERT_NE(retry, nullptr);
        ASSERT_TRUE(retry->isVisibleTo(delegate->mainWindow()));
        retry->click();
    }

    QTemporaryDir disk;
};

TEST_F(GuardedWindowTest, APlantedFifoShowsTheStartFailureAtOnce) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(library())));
    ASSERT_EQ(::mkfifo((library() + "/.oskeltra.lock").c_str(), 0666), 0);
    const auto started = Clock::now();
    EXPECT_EQ(launchOn(std::make_shared<FlockLibraryLock>()), shown(texts::startFailed));
    RecordProperty(
        "ShownAfterMs",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
    EXPECT_TRUE(h.launcher->plans.empty());
}

TEST_F(GuardedWindowTest, AnotherUsersHoldIsNamedAsTheirs) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(library())));
    ASSERT_EQ(::chmod(disk.path().toLocal8Bit().constData(), 0755), 0);
    ASSERT_EQ(::chmod(library().c_str(), 0755), 0);
    test::OtherUserLock theirs(library());
    ASSERT_TRUE(theirs.held());
    EXPECT_EQ(launchOn(std::make_shared<FlockLibraryLock>()),
              shown(texts::libraryHeldByAnotherUser));
    theirs.release();
    // Once they have let go, 重试 starts the host.
    pressRetry();
    EXPECT_EQ(h.launcher->plans.size(), 1u);
}

TEST_F(GuardedWindowTest, WithoutAGuardItSaysWhatToFixAndRetryTriesTheGuardAgain) {
    int attempts = 0;
    bool usable = false;
    const auto text = launchOn(std::make_shared<UncoordinatedLibraryLock>(
        [&] {
            ++attempts;
            return usable;
        },
        std::make_shared<FlockLibraryLock>()));
    EXPECT_EQ(text, shown(texts::instanceGuardUnusable));
    EXPECT_TRUE(text.contains(QStringLiteral("~/.cache/Oskeltra"))) << text.toStdString();
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(h.launcher->plans.empty());
    // Nothing put right yet: it really tries, and says so again.
    pressRetry();
    EXPECT_EQ(attempts, 2);
    EXPECT_TRUE(h.launcher->plans.empty());
    // Put right: the same button starts the host.
    usable = true;
    pressRetry();
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(h.launcher->plans.size(), 1u);
}

} // namespace
} // namespace oskeltra
