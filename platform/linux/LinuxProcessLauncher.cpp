#include "platform/linux/LinuxProcessLauncher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include "platform/Logging.h"
#include "platform/linux/LinuxChildProcess.h"
#include "platform/posix/PipeByteSource.h"
#include "platform/posix/UniqueFd.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

class SpawnSetup {
public:
    SpawnSetup() {
        actionsReady = posix_spawn_file_actions_init(&actions) == 0;
        attributesReady = posix_spawnattr_init(&attributes) == 0;
    }
    ~SpawnSetup() {
        if (actionsReady) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributesReady) {
            posix_spawnattr_destroy(&attributes);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool configure(int output, int input) {
        if (!actionsReady || !attributesReady) {
            return false;
        }
        bool ok = posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO) == 0 &&
                  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY,
                                                   0) == 0;
        if (input >= 0) {
            ok = ok && posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO) == 0;
        }
        // Close-on-exec covers our own descriptors; this also covers anyone else's.
        ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;

        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        ok = ok && posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
             posix_spawnattr_setflags(&attributes,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
        return ok;
    }

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};

private:
    bool actionsReady = false;
    bool attributesReady = false;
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

    SpawnSetup setup;
    if (!setup.configure(output.writeEnd.get(), plan.inputPipe ? input.readEnd.get() : -1)) {
        logging::note(logging::Area::Launch, "posix_spawn file actions could not be set up");
        return nullptr;
    }
    pid_t pid = 0;
    if (const int refused = ::posix_spawn(&pid, plan.executable.c_str(), &setup.actions,
                                          &setup.attributes, argv.data(), envp.data());
        refused != 0) {
        // The path only: the arguments and the environment may carry what must not be logged.
        logging::noteError(logging::Area::Launch, "posix_spawn " + plan.executable, refused);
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
