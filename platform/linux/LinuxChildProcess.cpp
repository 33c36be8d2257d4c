#include "platform/linux/LinuxChildProcess.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <thread>
#include <utility>

namespace oskeltra {
namespace {

// Writes everything. SIGPIPE is blocked on this thread for the write and a SIGPIPE raised
// by it is taken back, so a child that closed its input gives a failure, not our death,
// whatever the process's disposition for SIGPIPE.
bool writeAll(int fd, std::string_view bytes) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

    bool written = true;
    bool broken = false;
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            broken = count < 0 && errno == EPIPE;
            written = false;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }

    if (broken && !alreadyPending) {
        const timespec now{};
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

} // namespace

LinuxChildProcess::LinuxChildProcess(std::shared_ptr<Shared> shared, UniqueFd input,
                                     std::shared_ptr<PipeByteSource> output)
    : shared(std::move(shared))
    , input(std::move(input))
    , out(std::move(output)) {}

LinuxChildProcess::~LinuxChildProcess() = default;

void LinuxChildProcess::watch(std::shared_ptr<Shared> shared,
                              std::function<void(std::int32_t)> onExit) {
    std::thread([shared = std::move(shared), onExit = std::move(onExit)]() mutable {
        reap(*shared);
        const std::int32_t pid = shared->pid;
        shared.reset();
        // Taken out of the closure, so whatever it captured (perhaps this child's own
        // handle) is released the moment it has run.
        auto handler = std::exchange(onExit, nullptr);
        if (handler) {
            handler(pid);
        }
    }).detach();
}

void LinuxChildProcess::reap(Shared& shared) {
    pollfd ready{shared.pidfd.get(), POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
    siginfo_t info{};
    int result = 0;
    do {
        result = ::waitid(P_PIDFD, static_cast<id_t>(shared.pidfd.get()), &info, WEXITED);
    } while (result < 0 && errno == EINTR);
    if (result < 0 && errno == EINVAL) {
        // Kernels without P_PIDFD. The pid is still ours: nothing has reaped it yet.
        int status = 0;
        while (::waitpid(shared.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    const std::uint64_t one = 1;
    while (::write(shared.reapedEvent.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.hasExited = true;
    }
    shared.exited.notify_all();
}

std::int32_t LinuxChildProcess::processIdentifier() const {
    return shared->pid;
}

bool LinuxChildProcess::isRunning() const {
    std::lock_guard lock(shared->mutex);
    return !shared->hasExited;
}

void LinuxChildProcess::signal(int number) {
    if (!isRunning()) {
        return;
    }
    // The pidfd names this child alone; once it is gone the call fails with ESRCH.
    ::pidfd_send_signal(shared->pidfd.get(), number, nullptr, 0);
}

void LinuxChildProcess::terminate() {
    // A stopped child acts on SIGTERM only once it runs again: it is continued first. The
    // other way round, a SIGCONT could land while the ending child is being ptrace-stopped
    // (LeakSanitizer does that at exit) and leave it hung.
    signal(SIGCONT);
    signal(SIGTERM);
}

void LinuxChildProcess::kill() {
    signal(SIGKILL);
}

bool LinuxChildProcess::waitUntilExit(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared->mutex);
    return shared->exited.wait_for(lock, std::max(limit, std::chrono::milliseconds::zero()),
                                   [this] { return shared->hasExited; });
}

bool LinuxChildProcess::writeInput(std::string_view bytes) {
    std::lock_guard lock(inputMutex);
    if (!input.valid()) {
        return false;
    }
    return writeAll(input.get(), bytes);
}

bool LinuxChildProcess::closeInput() {
    std::lock_guard lock(inputMutex);
    return input.close();
}

std::shared_ptr<ByteSource> LinuxChildProcess::output() {
    return out;
}

} // namespace oskeltra
