/*
 * Starts a program with its standard output, and on request its standard input, joined to the test
 * by pipes, and then reads, feeds, signals and reaps it. readLine and readToEnd share one buffer,
 * so bytes read past a line stay for the next call. The child may be signalled only until its
 * status has been collected, which the reaped flag records. Calls that take a timeout fix their
 * deadline at the start, so interrupted or partial steps do not extend it.
 */
#include "HostProcess.h"

#include "platform/posix/TransferAll.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace oskeltra::test {

namespace {

// The names end in '=' so that only the exact variable matches: PHOTO_CONTROL_TOKEN=x is dropped,
// PHOTO_CONTROL_TOKENS=x would be kept.
bool hostReads(std::string_view entry) {
    for (std::string_view name : {"PHOTO_CONTROL_TOKEN=", "PHOTO_CONTROL_PARENT=",
                                  "TAVRIN_PHONE_BIND=", "TAVRIN_PHONE_PORT="}) {
        if (entry.substr(0, name.size()) == name)
            return true;
    }
    return false;
}

// The result points into the given strings and ends with the null that posix_spawn needs, so the
// vector must outlive it and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Never negative, because poll takes a negative timeout as no limit. Zero still lets it report
    // bytes that are already there.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

std::vector<std::string> hostEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        if (!hostReads(*entry))
            out.emplace_back(*entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::unique_ptr<HostProcess> HostProcess::start(const Launch& launch) {
    int out[2];
    // Close-on-exec keeps the test's pipe ends out of this child and of others started later. The
    // dup2 copies on descriptors 0 and 1 do not carry the flag and survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0)
        return nullptr;
    int in[2] = {-1, -1};
    if (launch.stdinPipe && pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (launch.stdinPipe)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string errors = launch.stderrFile.empty() ? "/dev/null" : launch.stderrFile;
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);

    std::vector<std::string> argv{launch.program};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> envp = launch.environment;
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);

    pid_t pid = -1;
    const int failed = posix_spawn(&pid, launch.program.c_str(), &actions, nullptr,
                                   argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy. If the test kept this one open, reading would never reach end of
    // file.
    close(out[1]);
    if (launch.stdinPipe)
        close(in[0]);
    if (failed != 0) {
        close(out[0]);
        if (launch.stdinPipe)
            close(in[1]);
        return nullptr;
    }
    std::unique_ptr<HostProcess> process(new HostProcess);
    process->child = pid;
    process->output = out[0];
    process->input = launch.stdinPipe ? in[1] : -1;
    return process;
}

HostProcess::~HostProcess() {
    // After reaping, the pid may belong to another process, so the kill is sent only before that.
    if (!reaped && child > 0) {
        kill(child, SIGKILL);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (output >= 0)
        close(output);
    closeInput();
}

std::optional<std::string> HostProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looks at the buffer before polling. After a read of "ab", a line feed and "cd", this
        // call returns "ab" and "cd" waits for the next one. An unfinished line at end of file
        // also stays buffered, for readToEnd.
        if (const auto feed = pending.find('\n'); feed != std::string::npos) {
            std::string line = pending.substr(0, feed);
            pending.erase(0, feed + 1);
            return line;
        }
        pollfd entry{output, POLLIN, 0};
        const int ready = poll(&entry, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[512];
        const ssize_t got = read(output, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> HostProcess::readToEnd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd entry{output, POLLIN, 0};
        const int ready = poll(&entry, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[512];
        const ssize_t got = read(output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            std::string rest = std::move(pending);
            pending.clear();
            return rest;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

// Needs a launch with stdinPipe and no closeInput yet; otherwise input is -1 and write fails. The
// lambda continues at done when an earlier write took only a part.
bool HostProcess::writeInput(const std::string& bytes) {
    return transferAll(bytes.size(), [&](std::size_t done, std::size_t left) {
        return write(input, bytes.data() + done, left);
    });
}

void HostProcess::closeInput() {
    if (input >= 0)
        close(input);
    input = -1;
}

void HostProcess::signal(int number) {
    if (!reaped)
        kill(child, number);
}

std::optional<int> HostProcess::waitExit(std::chrono::milliseconds timeout) {
    if (reaped)
        return std::nullopt;
    // The status is handed out once. After that reaped is set and later calls return nothing
    // without waiting.
    auto status = waitForPid(child, timeout);
    if (status)
        reaped = true;
    return status;
}

std::optional<int> waitForPid(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Looks without blocking, about every 5 ms, and at least once even with a zero timeout. An
        // error such as ECHILD, no such child, ends the wait at once.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace oskeltra::test
