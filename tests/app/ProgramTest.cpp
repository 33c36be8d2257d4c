#include "tests/app/AppProcess.h"
#include "tests/app/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace oskeltra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The built program with its real host, in a sandbox of its own.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox.valid());
        // Hosts orphaned by a program that has ended come back to us, to be awaited.
        ASSERT_TRUE(adoptOrphans());
    }

    void TearDown() override {
        programs.clear();
        reapAllChildren();
        if (HasFailure()) {
            std::ifstream log(sandbox.logFile().toStdString());
            std::cerr << "program output:\n" << log.rdbuf() << "\n";
        }
    }

    AppProcess& launch() {
        programs.push_back(
            std::make_unique<AppProcess>(sandbox.environment(), sandbox.logFile().toStdString()));
        EXPECT_TRUE(programs.back()->started());
        return *programs.back();
    }

    QString socketPath() const { return sandbox.runtimeDirectory() + "/oskeltra.socket"; }
    QString lockPath() const { return sandbox.runtimeDirectory() + "/oskeltra.lock"; }

    // Until the running program listens for later launches.
    bool waitUntilListening(AppProcess& program, std::chrono::milliseconds limit = 10s) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until && program.running()) {
            if (QFileInfo(socketPath()).exists())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    struct Outcome {
        std::optional<int> status; // the wait status, when it ended within the limit
        bool startedChild = false; // it started a host while it ran
    };
    // A further launch, watched until it ends.
    Outcome launchAgain(std::chrono::milliseconds limit = 10s) {
        auto& again = launch();
        Outcome outcome;
        const auto until = Clock::now() + limit;
        while (Clock::now() < until && again.running()) {
            // Only hosts count: a leak checker at exit runs a helper task of its own.
            if (!childrenOf(again.pid(), "Tavrin").empty())
                outcome.startedChild = true;
            std::this_thread::sleep_for(5ms);
        }
        outcome.status = again.waitForExit(0ms);
        return outcome;
    }

    static bool exitedWith(const std::optional<int>& status, int code) {
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
    }

    // A running program with its host up, as the user has it most of the time.
    AppProcess& launchWithHost(pid_t& host) {
        EXPECT_TRUE(sandbox.saveLibraryFolder());
        auto& program = launch();
        EXPECT_TRUE(waitUntilListening(program));
        auto found = program.waitForHost(10s);
        EXPECT_TRUE(found.has_value()) << "no host started";
        host = found.value_or(-1);
        return program;
    }

    Sandbox sandbox;
    std::vector<std::unique_ptr<AppProcess>> programs;
};

TEST_F(ProgramTest, StartsExactlyOneHost) {
    pid_t host = -1;
    auto& program = launchWithHost(host);
    ASSERT_GT(host, 0);
    // Once a later launch has been answered the launch sequence is over.
    ASSERT_TRUE(exitedWith(launchAgain().status, 0));
    EXPECT_EQ(program.hosts(), std::vector<pid_t>{host});
    EXPECT_TRUE(QFileInfo(sandbox.libraryFolder()).isDir());
}

TEST_F(ProgramTest, SecondLaunchReopensTheFirstAndNeverStartsASecondHost) {
    pid_t host = -1;
    auto& program = launchWithHost(host);
    ASSERT_GT(host, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto outcome = launchAgain(8s);
        // Exit 0 only once the running instance has answered that it showed its window.
        EXPECT_TRUE(exitedWith(outcome.status, 0));
        EXPECT_FALSE(outcome.startedChild);
        EXPECT_TRUE(program.running());
        EXPECT_EQ(program.hosts(), std::vector<pid_t>{host});
        EXPECT_TRUE(childrenOf(::getpid(), "Tavrin").empty());
    }
}

class QuitSignal : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(QuitSignal, EndsTheProgramAndItsHostLeavingNoZombie) {
    pid_t host = -1;
    auto& program = launchWithHost(host);
    ASSERT_GT(host, 0);
    ASSERT_TRUE(exitedWith(launchAgain().status, 0));

    program.signal(GetParam());
    const auto status = program.waitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running after the signal";
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;
    // The host was asked to end on the way out; it goes soon after. A sanitized host runs
    // its leak check on the way out, so it gets a few seconds.
    EXPECT_TRUE(reapWithin(host, 5s)) << "host " << host << " still there";
    EXPECT_FALSE(processState(host).has_value());
    for (pid_t child : childrenOf(::getpid()))
        EXPECT_NE(processState(child), 'Z') << "zombie " << child;
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             switch (info.param) {
                             case SIGTERM:
                                 return std::string("Sigterm");
                             case SIGINT:
                                 return std::string("Sigint");
                             default:
                                 return std::string("Sighup");
                             }
                         });

TEST_F(ProgramTest, LockAndUserOnlySocketLiveInTheRuntimeDirectory) {
    auto& program = launch();
    ASSERT_TRUE(waitUntilListening(program));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << info.st_mode;
    EXPECT_TRUE(QFileInfo(lockPath()).isFile());
}

TEST_F(ProgramTest, WithoutALibraryFolderNoHostStarts) {
    auto& program = launch();
    ASSERT_TRUE(waitUntilListening(program));
    ASSERT_TRUE(exitedWith(launchAgain().status, 0));
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(childrenOf(program.pid()).empty());
    EXPECT_FALSE(QFileInfo::exists(sandbox.libraryFolder()));
    program.signal(SIGTERM);
    EXPECT_TRUE(exitedWith(program.waitForExit(5s), 0));
}

TEST_F(ProgramTest, KilledInstanceDoesNotBlockTheNextLaunch) {
    pid_t host = -1;
    auto& killed = launchWithHost(host);
    ASSERT_GT(host, 0);
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.waitForExit(5s).has_value());
    // The orphaned host notices its parent is gone and ends by itself.
    EXPECT_TRUE(reapWithin(host, 10s));
    ASSERT_TRUE(QFileInfo::exists(lockPath()));

    auto& next = launch();
    ASSERT_TRUE(waitUntilListening(next));
    EXPECT_TRUE(next.waitForHost(10s).has_value());
    const auto outcome = launchAgain();
    EXPECT_TRUE(exitedWith(outcome.status, 0));
    EXPECT_FALSE(outcome.startedChild);
}

TEST_F(ProgramTest, InstanceThatCannotAnswerMakesALaterLaunchFailWithoutRunningTwice) {
    pid_t host = -1;
    auto& program = launchWithHost(host);
    ASSERT_GT(host, 0);
    program.signal(SIGSTOP);
    const auto outcome = launchAgain(20s);
    program.signal(SIGCONT);
    ASSERT_TRUE(outcome.status.has_value()) << "the later launch kept running";
    EXPECT_FALSE(exitedWith(outcome.status, 0));
    EXPECT_FALSE(outcome.startedChild);
    // Awake again, it answers as before.
    EXPECT_TRUE(exitedWith(launchAgain().status, 0));
    EXPECT_EQ(program.hosts(), std::vector<pid_t>{host});
}

TEST_F(ProgramTest, MissingSocketNeverLeadsToASecondHost) {
    pid_t host = -1;
    auto& program = launchWithHost(host);
    ASSERT_GT(host, 0);
    ASSERT_TRUE(QFile::remove(socketPath()));
    const auto outcome = launchAgain(20s);
    ASSERT_TRUE(outcome.status.has_value()) << "the later launch kept running";
    EXPECT_FALSE(exitedWith(outcome.status, 0));
    EXPECT_FALSE(outcome.startedChild);
    EXPECT_EQ(program.hosts(), std::vector<pid_t>{host});
}

TEST_F(ProgramTest, HostThatDiesIsReapedAndTheProgramKeepsRunning) {
    pid_t host = -1;
    auto& program = launchWithHost(host);
    ASSERT_GT(host, 0);
    ::kill(host, SIGKILL);
    const auto until = Clock::now() + 2s;
    while (processState(host).has_value() && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(processState(host).has_value()) << "state " << processState(host).value_or('?');
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(exitedWith(launchAgain().status, 0));
    // Nothing restarts the host behind the user's back.
    EXPECT_TRUE(program.hosts().empty());
}

} // namespace
} // namespace oskeltra
