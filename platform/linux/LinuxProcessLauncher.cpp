#include "platform/linux/LinuxProcessLauncher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
// glibc's own name for clone(), which ThreadSanitizer does not intercept: it takes every
// clone for a fork and would reset its own state from a child that shares our memory.
int __clone(int (*function)(void*), void* stack, int flags, void* argument, ...);
}

#include "platform/Logging.h"
#include "platform/linux/LinuxChildProcess.h"
#include "platform/posix/PipeByteSource.h"
#include "platform/posix/UniqueFd.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// The child's code runs on a stack of its own in our memory: kept out of the sanitizers'
// view, which would take it for one of our threads.
#if defined(__has_attribute)
#if __has_attribute(no_sanitize)
#define CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))
#endif
#endif
#ifndef CHILD_CODE
#define CHILD_CODE
#endif

namespace oskeltra {
namespace {

bool hasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// Text that would be cut short or misread by the kernel cannot be passed verbatim.
bool passable(const LaunchPlan& plan) {
    if (plan.executable.empty() || hasNul(plan.executable)) {
        return false;
    }
    for (const auto& argument : plan.arguments) {
        if (hasNul(argument)) {
            return false;
        }
    }
    for (const auto& [name, value] : plan.environment) {
        if (name.empty() || name.find('=') != std::string::npos || hasNul(name) || hasNul(value)) {
            return false;
        }
    }
    return true;
}

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

// Both ends close-on-exec and numbered 3 or above, so the dup2 actions that place them on
// 0 and 1 in the child can never overwrite one another.
bool makePipe(Pipe& pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    pipe.readEnd = readEnd.get() < 3 ? readEnd.duplicate() : std::move(readEnd);
    pipe.writeEnd = writeEnd.get() < 3 ? writeEnd.duplicate() : std::move(writeEnd);
    return pipe.readEnd.valid() && pipe.writeEnd.valid();
}

// Everything the child needs between clone and exec, prepared by the parent: the child
// shares our memory until it execs and may only make system calls.
struct ChildSetup {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int output = -1;
    int input = -1; // none: the child keeps our standard input
    pid_t parent = 0;
    int failure = 0; // the errno of the step that failed, written by the child
};

// The child makes raw system calls only: a libc wrapper a sanitizer intercepts would update
// the parent's bookkeeping from the child.
[[noreturn]] CHILD_CODE void failChild(ChildSetup& setup, long error) {
    setup.failure = error != 0 ? static_cast<int>(error) : EINVAL;
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// The kernel's own layout for rt_sigaction.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

// -errno of a raw call's result, or 0.
CHILD_CODE long failed(long result) {
    return result < 0 ? -result : 0;
}

CHILD_CODE long call(long result) {
    return result == -1 ? -errno : result;
}

CHILD_CODE int childMain(void* argument) {
    auto& setup = *static_cast<ChildSetup*>(argument);
    // Every signal is blocked here (the spawner's mask): first every disposition back to
    // its default, ignored ones included, then the mask cleared.
    const KernelSigaction standard{SIG_DFL, 0, nullptr, 0};
    for (long number = 1; number <= 64; ++number) {
        if (number != SIGKILL && number != SIGSTOP)
            ::syscall(SYS_rt_sigaction, number, &standard, nullptr, sizeof(std::uint64_t));
    }
    const std::uint64_t none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    // The host ends with us, however we end, whatever it does itself. The signal follows
    // the spawning thread, which lives as long as the process.
    if (const long e = failed(call(::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0))))
        failChild(setup, e);
    // Gone already between clone and prctl: nothing would ever send it.
    if (::syscall(SYS_getppid) != setup.parent)
        failChild(setup, ESRCH);
    if (const long e = failed(call(::syscall(SYS_dup3, setup.output, STDOUT_FILENO, 0))))
        failChild(setup, e);
    if (setup.input >= 0) {
        if (const long e = failed(call(::syscall(SYS_dup3, setup.input, STDIN_FILENO, 0))))
            failChild(setup, e);
    }
    const long null = call(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC, 0));
    if (null < 0)
        failChild(setup, -null);
    const long placed = null == STDERR_FILENO ? call(::syscall(SYS_fcntl, null, F_SETFD, 0))
                                              : call(::syscall(SYS_dup3, null, STDERR_FILENO, 0));
    if (placed < 0)
        failChild(setup, -placed);
    // Close-on-exec covers our own descriptors; this also covers anyone else's.
    if (const long e = failed(call(::syscall(SYS_close_range, 3, ~0U, 0))))
        failChild(setup, e);
    const long e = failed(call(::syscall(SYS_execve, setup.path, setup.argv, setup.envp)));
    failChild(setup, e);
}

// Starts the child with clone(CLONE_VM | CLONE_VFORK) as posix_spawn does, which cannot
// give a parent-death signal. Returns the pid, or -errno.
pid_t cloneChild(ChildSetup& setup) {
    constexpr std::size_t stackSize = 64 * 1024;
    void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return -errno;
    setup.parent = ::getpid();
    // We resume once the child has exec'd or ended.
    const pid_t pid = ::__clone(childMain, static_cast<char*>(stack) + stackSize,
                                CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    const int cloneError = errno;
    ::munmap(stack, stackSize);
    if (pid < 0)
        return -cloneError;
    if (setup.failure != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -setup.failure;
    }
    return pid;
}

// The one thread that starts children: a parent-death signal fires when the thread that
// started the child ends, so it must not be whichever thread asked. It lives until the
// process ends and keeps every signal blocked, so no handler ever runs on it.
class Spawner {
public:
    static pid_t spawn(ChildSetup& setup) {
        static std::mutex instanceMutex;
        static Spawner* instance = nullptr;
        Spawner* spawner = nullptr;
        {
            std::lock_guard lock(instanceMutex);
            // A forked copy of the process has none of our threads: it starts its own.
            if (!instance || instance->owner != ::getpid()) {
                try {
                    instance = new Spawner; // never deleted: its thread runs to the end
                } catch (const std::system_error&) {
                    return -EAGAIN; // no thread to start it from; tried again next time
                }
            }
            spawner = instance;
        }
        return spawner->run(setup);
    }

private:
    Spawner()
        : owner(::getpid()) {
        sigset_t all;
        sigfillset(&all);
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        try {
            std::thread([this] { serve(); }).detach();
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    pid_t run(ChildSetup& setup) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return job == nullptr; });
        job = &setup;
        done = false;
        changed.notify_all();
        changed.wait(lock, [this] { return done; });
        const pid_t pid = result;
        job = nullptr;
        changed.notify_all();
        return pid;
    }

    void serve() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return job != nullptr && !done; });
            result = cloneChild(*job);
            done = true;
            changed.notify_all();
        }
    }

    const pid_t owner;
    std::mutex mutex;
    std::condition_variable changed;
    ChildSetup* job = nullptr;
    bool done = false;
    pid_t result = 0;
};

// For a child we cannot supervise: end it and reap it before giving up on the launch.
// Not reaped yet, so the pid cannot belong to anyone else.
void abandon(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::shared_ptr<ChildProcess>
LinuxProcessLauncher::launch(const LaunchPlan& plan, std::function<void(std::int32_t)> onExit) {
    if (!passable(plan)) {
        logging::note(logging::Area::Launch, "the launch plan holds a NUL byte; not started");
        return nullptr;
    }

    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(plan.arguments.size() + 1);
    argumentTexts.push_back(plan.executable);
    argumentTexts.insert(argumentTexts.end(), plan.arguments.begin(), plan.arguments.end());
    std::vector<char*> argv;
    argv.reserve(argumentTexts.size() + 1);
    for (auto& text : argumentTexts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environmentTexts;
    environmentTexts.reserve(plan.environment.size());
    for (const auto& [name, value] : plan.environment) {
        environmentTexts.push_back(name);
        environmentTexts.back().append("=").append(value);
    }
    std::vector<char*> envp;
    envp.reserve(environmentTexts.size() + 1);
    for (auto& text : environmentTexts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    Pipe output;
    Pipe input;
    if (!makePipe(output) || (plan.inputPipe && !makePipe(input))) {
        logging::noteError(logging::Area::Launch, "pipe2", errno);
        return nullptr;
    }
    UniqueFd reapedEvent(::eventfd(0, EFD_CLOEXEC));
    UniqueFd readerCancel = reapedEvent.duplicate();
    if (!reapedEvent.valid() || !readerCancel.valid()) {
        logging::noteError(logging::Area::Launch, "eventfd", errno);
        return nullptr;
    }

    ChildSetup setup;
    setup.path = plan.executable.c_str();
    setup.argv = argv.data();
    setup.envp = envp.data();
    setup.output = output.writeEnd.get();
    setup.input = plan.inputPipe ? input.readEnd.get() : -1;
    const pid_t pid = Spawner::spawn(setup);
    if (pid < 0) {
        // The path only: the arguments and the environment may carry what must not be logged.
        logging::noteError(logging::Area::Launch, "exec " + plan.executable, -pid);
        return nullptr;
    }
    // Only the child may hold these, so each side sees the end when the other closes.
    output.writeEnd.close();
    input.readEnd.close();

    UniqueFd pidfd(::pidfd_open(pid, 0));
    if (!pidfd.valid()) {
        logging::noteError(logging::Area::Launch, "pidfd_open", errno);
        abandon(pid);
        return nullptr;
    }

    auto shared = std::make_shared<LinuxChildProcess::Shared>();
    shared->pid = pid;
    shared->pidfd = std::move(pidfd);
    shared->reapedEvent = std::move(reapedEvent);
    auto source =
        std::make_shared<PipeByteSource>(std::move(output.readEnd), std::move(readerCancel));
    auto child =
        std::make_shared<LinuxChildProcess>(shared, std::move(input.writeEnd), std::move(source));
    try {
        LinuxChildProcess::watch(shared, std::move(onExit));
    } catch (const std::system_error& error) {
        logging::note(logging::Area::Launch, std::string("no waiter thread: ") + error.what());
        ::pidfd_send_signal(shared->pidfd.get(), SIGKILL, nullptr, 0);
        LinuxChildProcess::reap(*shared);
        return nullptr;
    }
    return child;
}

} // namespace oskeltra
