/*
 * Runs the Linux launcher against real programs such as sh, cat and sleep, and checks what a child
 * receives, how its pipes behave, how it ends and whether it is reaped. The fixture starts
 * children with a handler from an ExitRecorder and remembers the held ones; after each test it
 * kills them, waits for them and then checks that the handlers were let go. Plans that must be
 * refused run outside that fixture, with a launcher and recorder of their own, and check that
 * neither a descriptor nor a child process is left.
 */
#include "ChildOutput.h"
#include "platform/linux/LinuxProcessLauncher.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace oskeltra {
namespace {

using namespace std::chrono_literals;
using test::readLine;
using test::readUntilEnd;

const std::vector<std::pair<std::string, std::string>> shellEnvironment = {
    {"PATH", "/usr/bin:/bin"}};

// The "sh" after the script becomes $0, so the entries of `extra` start at $1 and stay plain
// arguments.
LaunchPlan shell(const std::string& script, std::vector<std::string> extra = {},
                 bool inputPipe = false) {
    LaunchPlan plan{"/bin/sh", {"-c", script, "sh"}, shellEnvironment, inputPipe};
    plan.arguments.insert(plan.arguments.end(), extra.begin(), extra.end());
    return plan;
}

// Records exit handler calls; knows when the platform has let go of every copy it holds.
class ExitRecorder {
public:
    std::function<void(std::int32_t)> handler() {
        // Each handler carries a token to which the recorder keeps only a weak reference. Once
        // that expires, the last copy of the handler has been destroyed.
        auto token = std::make_shared<int>(0);
        tokens.push_back(token);
        // Holding the shared state instead of `this` keeps a late call valid even after the
        // recorder is gone.
        return [calls = calls, token](std::int32_t pid) {
            std::lock_guard lock(calls->mutex);
            calls->pids.push_back(pid);
            calls->threads.push_back(std::this_thread::get_id());
            calls->changed.notify_all();
        };
    }

    bool waitForCalls(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(calls->mutex);
        // The predicate is checked before the first wait, so calls that came earlier count as
        // well.
        return calls->changed.wait_for(lock, limit, [&] { return calls->pids.size() >= count; });
    }

    // Polls, because an expiring token wakes nobody. If no handler was handed out, it succeeds at
    // once.
    bool waitUntilReleased(std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            bool released = true;
            for (const auto& token : tokens) {
                released = released && token.expired();
            }
            if (released) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    std::vector<std::int32_t> pids() const {
        std::lock_guard lock(calls->mutex);
        return calls->pids;
    }

    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(calls->mutex);
        return calls->threads;
    }

private:
    // Handlers write here from other threads while the test reads, both under the mutex. Entries
    // at the same index in the two vectors belong to the same call.
    struct Calls {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::int32_t> pids;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::vector<std::weak_ptr<int>> tokens;
};

// Tries the predicate before looking at the clock, so it runs at least once even with a limit of
// zero.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// ECHILD for a child started here means that it has already been waited for. A zombie still left
// would be collected by this very call, which then returns the pid and makes the answer false.
bool reapedByUs(std::int32_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Keeps the children from start() and the grandchildren from strayFrom(), so that a test stopped
// by a failed assertion still gets them ended.
class ChildProcessTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& child : started) {
            // Children that ended during the test pass through here too, so kill() has to tolerate
            // them.
            child->kill();
            EXPECT_TRUE(child->waitUntilExit(10s));
        }
        // Grandchildren cannot be waited for from here, so they only get the signal.
        for (const auto pid : strays) {
            ::kill(pid, SIGKILL);
        }
        // The handles in `started` are still alive at this point, so this also checks that a
        // handle does not hold on to the exit handler after the child has ended.
        EXPECT_TRUE(exits.waitUntilReleased());
    }

    std::shared_ptr<ChildProcess> start(const LaunchPlan& plan) {
        auto child = launcher.launch(plan, exits.handler());
        if (child) {
            started.push_back(child);
        }
        return child;
    }

    // For tests that drop the handle: the fixture keeps none.
    std::shared_ptr<ChildProcess> startUnheld(const LaunchPlan& plan) {
        return launcher.launch(plan, exits.handler());
    }

    // A grandchild announced on the first output line, killed at the end of the test.
    std::int32_t strayFrom(const std::shared_ptr<ByteSource>& output) {
        const auto line = readLine(output);
        const int pid = line ? std::atoi(line->c_str()) : 0;
        // A missing line or text that is no number gives 0. That must not be stored, because
        // kill() with pid 0 signals the whole process group of the test.
        if (pid > 0) {
            strays.push_back(pid);
        }
        return pid;
    }

    LinuxProcessLauncher launcher;
    ExitRecorder exits;
    std::vector<std::shared_ptr<ChildProcess>> started;
    std::vector<std::int32_t> strays;
};

TEST_F(ChildProcessTest, PassesTheArgumentVectorVerbatim) {
    // The calling shell expands $$ to its own pid, so cat prints the shell's argument vector as
    // the kernel holds it, not its own.
    const std::string script = "/bin/cat /proc/$$/cmdline";
    // These would be split, expanded or dropped if the arguments were joined into one command line
    // on the way.
    const std::vector<std::string> extra = {
        "a b", "中文 名字", "", "'single' \"double\" $HOME `id` * ; exit 1", "--data=/tmp/x y",
        "\t\n"};
    auto child = start(shell(script, extra));
    ASSERT_NE(child, nullptr);

    // The kernel shows each argument followed by a NUL, so an empty argument still adds one byte.
    std::string expected = "/bin/sh";
    expected += '\0';
    for (const auto& argument : shell(script, extra).arguments) {
        expected += argument;
        expected += '\0';
    }
    EXPECT_EQ(readUntilEnd(child->output()), expected);
}

TEST_F(ChildProcessTest, EnvironmentIsExactlyThePlans) {
    // No plan names this variable, so it appears in the output only if the child inherits from us.
    ASSERT_EQ(::setenv("OSKELTRA_POSIX_TEST_MARKER", "ours", 1), 0);
    // The second case has no variables at all and expects no output: an empty plan must not fall
    // back to our own environment.
    const std::vector<std::vector<std::pair<std::string, std::string>>> environments = {
        {{"PATH", "/usr/bin:/bin"},
         {"SPACED", "a b  c"},
         {"EQUALS", "x=y=z"},
         {"EMPTY", ""},
         {"中文", "值 2"},
         {"PHOTO_CONTROL_PARENT", "123"}},
        {},
    };
    for (const auto& environment : environments) {
        // environ shows the block handed over at exec, so variables the shell sets for itself
        // later do not disturb the comparison.
        LaunchPlan plan = shell("/bin/cat /proc/$$/environ");
        plan.environment = environment;
        auto child = start(plan);
        ASSERT_NE(child, nullptr);

        std::string expected;
        for (const auto& [name, value] : environment) {
            expected += name + "=" + value;
            expected += '\0';
        }
        EXPECT_EQ(readUntilEnd(child->output()), expected);
    }
    ::unsetenv("OSKELTRA_POSIX_TEST_MARKER");
}

TEST_F(ChildProcessTest, StandardErrorGoesNowhere) {
    // Far more than a pipe holds: a child writing into an unread pipe would stall.
    auto child = start(shell("i=0; while [ $i -lt 4000 ]; do "
                             "echo xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx >&2; "
                             "i=$((i+1)); done; echo done"));
    ASSERT_NE(child, nullptr);
    // The last echo is reached only if none of the writes to standard error got stuck, and the
    // exact match shows that none of that text was mixed into the output.
    EXPECT_EQ(readUntilEnd(child->output()), "done\n");
    EXPECT_TRUE(child->waitUntilExit(10s));
}

TEST_F(ChildProcessTest, InputPipeCarriesExactlyTheBytesThenEndOfFile) {
    auto child = start(shell("/bin/cat; echo EOF", {}, true));
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->writeInput("abc\n"));
    // cat returns only at end of file, so the EOF line in the output proves that this close
    // reached the child.
    EXPECT_TRUE(child->closeInput());
    EXPECT_EQ(readUntilEnd(child->output()), "abc\nEOF\n");

    // The input can be closed once; after that, closing and writing both report failure.
    EXPECT_FALSE(child->closeInput());
    EXPECT_FALSE(child->writeInput("more"));
}

TEST_F(ChildProcessTest, InputLargerThanThePipeArrivesWhole) {
    std::string payload;
    // Running numbers make lost, doubled or reordered pieces visible, and 300000 bytes are well
    // over the 64 KiB a Linux pipe holds by default.
    for (int i = 0; payload.size() < 300000; ++i) {
        payload += std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
    }
    auto child = start({"/bin/cat", {}, {}, true});
    ASSERT_NE(child, nullptr);
    bool written = false;
    bool closed = false;
    // Writing and reading have to overlap. cat stops reading once its own output pipe is full, so
    // writing everything first on the test's thread would block for good.
    std::thread writer([&] {
        written = child->writeInput(payload);
        closed = child->closeInput();
    });
    const auto echoed = readUntilEnd(child->output(), 60s);
    if (!echoed) {
        child->kill(); // lets a blocked writer fail instead of hanging the test
    }
    // The two flags are plain bools set by the writer, so they may be read only after the join.
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(closed);
    EXPECT_EQ(echoed, payload);
}

TEST_F(ChildProcessTest, WritingToAChildThatClosedItsInputFailsWithoutSignal) {
    struct sigaction previous {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    // With the default action a SIGPIPE would end the test program, so getting past the write is
    // itself part of the check.
    ASSERT_EQ(::sigaction(SIGPIPE, &byDefault, &previous), 0);

    auto child = start({"/bin/true", {}, {}, true});
    ASSERT_NE(child, nullptr);
    // Once the child has ended, its read end is closed, so the failure below does not depend on
    // timing.
    ASSERT_TRUE(child->waitUntilExit(10s));
    EXPECT_FALSE(child->writeInput("invite\n"));
    sigset_t pending;
    sigpending(&pending);
    // A signal that was merely blocked during the write would still be pending here.
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    // The failed write does not count as a close, so this first one succeeds.
    EXPECT_TRUE(child->closeInput());

    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(ChildProcessTest, WithoutInputPipeTheChildInheritsOurInput) {
    // Kept to restore our standard input after the launch. The copy gets a number of at least 3
    // and closes on exec.
    const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Four bytes fit into the empty pipe, so this does not block without a reader. With the write
    // end closed next, cat finds the end right after them.
    ASSERT_EQ(::write(ends[1], "xyz\n", 4), 4);
    ::close(ends[1]);
    // dup2 clears close-on-exec on the new descriptor, so the child can inherit it although the
    // pipe was made with O_CLOEXEC.
    ASSERT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    ::close(ends[0]);

    auto child = start({"/bin/cat", {}, {}, false});
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(readUntilEnd(child->output()), "xyz\n");
    EXPECT_FALSE(child->writeInput("abc\n"));
    EXPECT_FALSE(child->closeInput());
}

TEST_F(ChildProcessTest, ChildHoldsOnlyStandardDescriptors) {
    // Deliberately inheritable descriptors of ours must still stay out of the child.
    const int plain = ::open("/dev/null", O_RDONLY);
    int ends[2];
    ASSERT_GE(plain, 0);
    ASSERT_EQ(::pipe(ends), 0);

    auto child = start(shell("echo ready; read x", {}, true));
    ASSERT_NE(child, nullptr);
    // The line shows that the shell is up, and `read x` then keeps it alive while /proc is
    // examined, until its input is closed.
    ASSERT_EQ(readLine(child->output()), "ready");
    const std::string pid = std::to_string(child->processIdentifier());
    EXPECT_EQ(test::openDescriptors(pid), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(test::linkTarget("/proc/" + pid + "/fd/2"), "/dev/null");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "pipe:[123]" gives 0.
    EXPECT_EQ(test::linkTarget("/proc/" + pid + "/fd/1").rfind("pipe:", 0), 0u);
    EXPECT_EQ(test::linkTarget("/proc/" + pid + "/fd/0").rfind("pipe:", 0), 0u);
    EXPECT_TRUE(child->closeInput());
    EXPECT_TRUE(child->waitUntilExit(10s));

    ::close(plain);
    ::close(ends[0]);
    ::close(ends[1]);
}

// A plan the launcher must turn down. It is a function because the directory it points into is
// created only when the test runs.
struct RefusedCase {
    std::string name;
    std::function<LaunchPlan(const std::string& dir)> plan;
};

// gtest finds this by its name and prints the case name in messages instead of the raw bytes of
// the struct.
void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedLaunch : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedLaunch, ReturnsNothingAndLeavesNothingBehind) {
    char pattern[] = "/tmp/oskeltra-posix-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The entries fail for different reasons: `plain` is a valid script without the execute bit,
    // `garbage` has the bit but no format the kernel can run, and `folder` is no file.
    std::ofstream(dir + "/plain") << "#!/bin/sh\necho hi\n";
    ::chmod((dir + "/plain").c_str(), 0644);
    std::ofstream(dir + "/garbage") << "\x01\x02 not a program\n";
    ::chmod((dir + "/garbage").c_str(), 0755);
    ::mkdir((dir + "/folder").c_str(), 0755);

    LinuxProcessLauncher launcher;
    ExitRecorder exits;
    // Pipe ends left open by the refused launch would show up as extra numbers in the second
    // listing.
    const auto before = test::openDescriptors();
    EXPECT_EQ(launcher.launch(GetParam().plan(dir), exits.handler()), nullptr);
    EXPECT_EQ(test::openDescriptors(), before);
    // With -1 this asks for any child of this process, so it holds only if earlier tests have had
    // all of theirs reaped.
    const bool noChildren = ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    EXPECT_TRUE(noChildren); // not even a zombie
    // A refused launch has to drop the handler without ever calling it, hence both this check and
    // the next.
    EXPECT_TRUE(exits.waitUntilReleased());
    EXPECT_TRUE(exits.pids().empty());

    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, RefusedLaunch,
    ::testing::Values(RefusedCase{"MissingFile",
                                  [](const std::string& dir) {
                                      return LaunchPlan{dir + "/missing", {}, {}, true};
                                  }},
                      RefusedCase{"NotExecutable",
                                  [](const std::string& dir) {
                                      return LaunchPlan{dir + "/plain", {}, {}};
                                  }},
                      RefusedCase{"NotAProgram",
                                  [](const std::string& dir) {
                                      return LaunchPlan{dir + "/garbage", {}, {}, true};
                                  }},
                      RefusedCase{"Directory",
                                  [](const std::string& dir) {
                                      return LaunchPlan{dir + "/folder", {}, {}};
                                  }},
                      RefusedCase{"EmptyPath",
                                  [](const std::string&) {
                                      return LaunchPlan{"", {}, {}};
                                  }},
                      RefusedCase{"ArgumentWithNul",
                                  [](const std::string&) {
                                      // The explicit length keeps the NUL and the b; passed on as
                                      // a C string, the argument would shrink to "a".
                                      return LaunchPlan{"/bin/true", {std::string("a\0b", 3)}, {}};
                                  }},
                      RefusedCase{"VariableNameWithEquals",
                                  [](const std::string&) {
                                      // In an environment block this pair would become "A=B=c",
                                      // which reads as A with the value "B=c".
                                      return LaunchPlan{"/bin/true", {}, {{"A=B", "c"}}};
                                  }}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChildProcessTest, ExitHandlerRunsOnceWithThePidOnAnotherThread) {
    auto child = start(shell("exit 3"));
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(exits.waitForCalls(1));
    // Once the platform has dropped the handler no further call can come.
    ASSERT_TRUE(exits.waitUntilReleased());
    EXPECT_EQ(exits.pids(), std::vector<std::int32_t>{child->processIdentifier()});
    EXPECT_NE(exits.threads().at(0), std::this_thread::get_id());
    EXPECT_FALSE(child->isRunning());
    EXPECT_TRUE(child->waitUntilExit(0ms));
}

TEST_F(ChildProcessTest, LeavesNoZombie) {
    auto child = start(shell("exit 0"));
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(exits.waitForCalls(1));
    // Checked straight after the handler's call, this shows that the child is reaped before the
    // handler runs.
    EXPECT_TRUE(reapedByUs(child->processIdentifier()));
}

TEST_F(ChildProcessTest, WaitWithLimitReportsExitOnlyOnceTerminated) {
    auto child = start({"/bin/sleep", {"30"}, {}});
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->isRunning());
    EXPECT_FALSE(child->waitUntilExit(200ms));
    child->terminate();
    EXPECT_TRUE(child->waitUntilExit(10s));
    EXPECT_FALSE(child->isRunning());
    EXPECT_TRUE(child->waitUntilExit(0ms)) << "returns at once now";
}

TEST_F(ChildProcessTest, TerminateEndsAStoppedChildThatHandlesTheSignal) {
    // Like the host, it catches SIGTERM: the kernel only ends a stopped child at once for a
    // signal left at its default action.
    auto child = start({"/bin/sh", {"-c", "trap 'exit 0' TERM; while :; do sleep 0.05; done"}, {}});
    ASSERT_NE(child, nullptr);
    // Gives the shell time to set its trap; until then SIGTERM still has its default action.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(::kill(child->processIdentifier(), SIGSTOP), 0);
    // Without a SIGCONT the SIGTERM stays pending for as long as the child is stopped.
    child->terminate();
    EXPECT_TRUE(child->waitUntilExit(10s));
}

// A blocked signal mask and an ignored signal both survive exec, so the child would never notice
// SIGTERM unless the launcher resets them for it.
TEST_F(ChildProcessTest, TerminateWorksThoughWeBlockAndIgnoreTheSignal) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t previousMask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previousMask), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &previous), 0);

    auto child = start({"/bin/sleep", {"30"}, {}});
    ASSERT_NE(child, nullptr);
    child->terminate();
    EXPECT_TRUE(child->waitUntilExit(10s));

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGTERM, &previous, nullptr);
}

// Changed inside a signal handler, which calls for this type. It counts the SIGTERMs that arrive
// in the test program itself.
volatile std::sig_atomic_t termsReceived = 0;

TEST_F(ChildProcessTest, SignalsAfterExitReachNoOtherProcess) {
    struct sigaction count {};
    count.sa_handler = [](int) { termsReceived = termsReceived + 1; };
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGTERM, &count, &previous), 0);

    auto gone = start({"/bin/true", {}, {}});
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(gone->waitUntilExit(10s));
    auto other = start({"/bin/sleep", {"30"}, {}});
    ASSERT_NE(other, nullptr);

    // This child is already reaped and its pid may be given out again, so neither call may signal
    // by number. The running sleep and our own counter show whether a signal went astray.
    gone->terminate();
    gone->kill();
    EXPECT_FALSE(other->waitUntilExit(300ms));
    EXPECT_TRUE(other->isRunning());
    EXPECT_EQ(termsReceived, 0);

    ::sigaction(SIGTERM, &previous, nullptr);
}

TEST_F(ChildProcessTest, KillEndsAChildThatIgnoresTerminate) {
    // The shell prints "ready" only after it has set SIGTERM to be ignored, so waiting for the
    // line rules out a signal that comes too early.
    auto child = start(shell("trap '' TERM; echo ready; read x", {}, true));
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(readLine(child->output()), "ready");
    child->terminate();
    EXPECT_FALSE(child->waitUntilExit(300ms));
    child->kill();
    EXPECT_TRUE(child->waitUntilExit(10s));
}

TEST_F(ChildProcessTest,
       BlockedReaderSeesTheEndOnceTheChildIsReapedThoughAGrandchildHoldsTheOutput) {
    // The background sleep inherits the output and keeps the pipe open for 30 s. A reader that
    // relied on the pipe's own end would run into its 10 s limit.
    auto child = start(shell("/bin/sleep 30 & echo $!; read x", {}, true));
    ASSERT_NE(child, nullptr);
    auto output = child->output();
    ASSERT_GT(strayFrom(output), 0);

    std::thread closer([&] {
        std::this_thread::sleep_for(200ms); // lets the reader block first
        child->closeInput();
    });
    // The pid line has been taken already, so success is an empty string; nullopt would mean that
    // the end never showed.
    EXPECT_EQ(readUntilEnd(output), "");
    closer.join();
    EXPECT_TRUE(child->waitUntilExit(10s));
}

TEST_F(ChildProcessTest, OutputWrittenBeforeExitIsReadWholeAfterTheReap) {
    auto child = start(shell("/bin/sleep 30 & echo $!; echo '{\"port\":4321}'"));
    ASSERT_NE(child, nullptr);
    // The shell is reaped before a single byte is read, so both of its lines are still waiting in
    // the pipe, which the sleep holds open.
    ASSERT_TRUE(exits.waitForCalls(1));
    auto output = child->output();
    ASSERT_GT(strayFrom(output), 0);
    EXPECT_EQ(readUntilEnd(output), "{\"port\":4321}\n");
    EXPECT_EQ(readUntilEnd(output), ""); // the end stays the end
}

TEST_F(ChildProcessTest, OutputEndsWhenTheChildClosesItWhileStillRunning) {
    // `exec 1>&-` closes the shell's own output without ending the shell, and `read x` keeps it
    // running until its input is closed.
    auto child = start(shell("echo bye; exec 1>&-; read x", {}, true));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(readUntilEnd(child->output()), "bye\n");
    EXPECT_TRUE(child->isRunning());
    EXPECT_TRUE(child->closeInput());
    EXPECT_TRUE(child->waitUntilExit(10s));
}

TEST_F(ChildProcessTest, OutputOutlivesTheHandle) {
    auto child = startUnheld(shell("echo out"));
    ASSERT_NE(child, nullptr);
    auto output = child->output();
    std::weak_ptr<ChildProcess> weak = child;
    child.reset();
    EXPECT_TRUE(weak.expired()); // the reaper does not hold the handle
    EXPECT_EQ(readUntilEnd(output), "out\n");
    EXPECT_TRUE(exits.waitForCalls(1));
}

TEST_F(ChildProcessTest, DroppedHandleStillGetsItsChildReaped) {
    auto child = startUnheld({"/bin/sleep", {"30"}, {}});
    ASSERT_NE(child, nullptr);
    // Copied now, because the handle that knows it is dropped on the next line.
    const auto pid = child->processIdentifier();
    child.reset();
    // Ours and not yet reaped, so the pid is still this child's.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // With no handle left to ask, the exit handler is the only sign that the end of the child was
    // noticed.
    ASSERT_TRUE(exits.waitForCalls(1));
    EXPECT_EQ(exits.pids(), std::vector<std::int32_t>{pid});
    EXPECT_TRUE(reapedByUs(pid));
}

TEST_F(ChildProcessTest, HandlerHoldingItsOwnChildDoesNotKeepItAlive) {
    // Filled after the launch, the slot makes the handler own the very child it is registered for.
    // That ring has to come apart when the child exits.
    auto slot = std::make_shared<std::shared_ptr<ChildProcess>>();
    auto record = exits.handler();
    auto child = launcher.launch(shell("read x", {}, true),
                                 [slot, record](std::int32_t pid) { record(pid); });
    ASSERT_NE(child, nullptr);
    *slot = child;
    std::weak_ptr<ChildProcess> weak = child;
    child.reset();
    slot.reset();
    // The test's own references are gone, so whatever still keeps the child alive does so through
    // the handler's slot.
    ASSERT_FALSE(weak.expired());

    if (auto held = weak.lock()) {
        held->closeInput();
    }
    ASSERT_TRUE(exits.waitForCalls(1));
    // The handler is let go on another thread some time after its call, and the slot and the child
    // go with it, so this has to poll.
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

// Whether `pid` has ended (gone, or a zombie) within `limit`.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // Without a first line the stat file could not be opened or read, which means that the
        // process is gone.
        if (!std::getline(stat, line))
            return true;
        const auto close = line.rfind(')');
        // The state letter stands two characters after the last parenthesis: in "7 (a) Z 1" that
        // is the Z. The size check keeps the index inside the line.
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST_F(ChildProcessTest, ChildEndsWhenItsParentIsKilled) {
    // The parent: a fresh copy of this program (a death test's child), killed outright, so
    // that no exit step of its runs and only the kernel acts. It says its child's pid on a
    // pipe it inherits.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* announceVariable = "OSKELTRA_TEST_ANNOUNCE_FD";
    int announce[2] = {-1, -1};
    // The fresh copy runs this test again from the top. It finds the variable already set, makes
    // no pipe of its own and writes to the inherited number.
    if (!std::getenv(announceVariable)) {
        // Plain pipe() sets no close-on-exec, as the write end has to survive the exec of the
        // fresh copy.
        ASSERT_EQ(::pipe(announce), 0);
        ::setenv(announceVariable, std::to_string(announce[1]).c_str(), 1);
    }
    EXPECT_EXIT(
        {
            const int out = std::atoi(std::getenv(announceVariable));
            LinuxProcessLauncher own;
            // Neither watches its parent nor reads its input: only a signal can end it.
            auto child = own.launch({"/bin/sleep", {"60"}, {}}, nullptr);
            const std::int32_t pid = child ? child->processIdentifier() : 0;
            [[maybe_unused]] const ssize_t sent = ::write(out, &pid, sizeof pid);
            ::kill(::getpid(), SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv(announceVariable);
    ::close(announce[1]);
    std::int32_t host = 0;
    // Our own write end is closed by now, so a copy that died before writing gives an immediate
    // end with 0 bytes instead of a read that blocks.
    const bool announced = ::read(announce[0], &host, sizeof host) == sizeof host;
    ::close(announce[0]);
    ASSERT_TRUE(announced);
    // The copy sends 0 when its launch was refused.
    ASSERT_GT(host, 0);
    // Noted before the check, so that a child which did outlive its parent is still killed in
    // TearDown.
    strays.push_back(host);
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(endsWithin(host, 1s)) << "the child outlived its parent";
    RecordProperty("EndedAfterMs",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - killed)
                                        .count()));
}

TEST_F(ChildProcessTest, ChildOutlivesTheThreadThatAskedForIt) {
    // The parent-death signal follows the thread that started the child: a thread that
    // asked and ended must not take the child with it.
    std::shared_ptr<ChildProcess> child;
    pid_t asker = 0;
    std::thread([&] {
        // /proc lists threads by the kernel's number, which std::thread does not offer, so the
        // thread has to ask for it itself.
        asker = static_cast<pid_t>(::syscall(SYS_gettid));
        child = start({"/bin/sleep", {"60"}, {}});
    }).join();
    ASSERT_NE(child, nullptr);
    // Until the kernel has finished with the thread, children included.
    const std::string task = "/proc/self/task/" + std::to_string(asker);
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(task); }));
    EXPECT_TRUE(child->isRunning());
    EXPECT_FALSE(endsWithin(child->processIdentifier(), 0ms));
    // Leaves a late signal 200 ms to show its effect; left alone, the sleep would run for 60 s.
    EXPECT_FALSE(child->waitUntilExit(200ms));
}

} // namespace
} // namespace oskeltra
