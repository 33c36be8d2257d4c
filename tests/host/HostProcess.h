#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace oskeltra::test {

using namespace std::chrono_literals;

// The test's own environment without anything the host reads, plus `extra` ("NAME=value").
std::vector<std::string> hostEnvironment(const std::vector<std::string>& extra);

// One started Tavrin (or any program) with pipes on stdin and stdout and stderr into a file.
// The destructor kills and reaps whatever still runs, so no test leaves a process behind.
class HostProcess {
public:
    struct Launch {
        std::string program;
        std::vector<std::string> arguments; // after the program name
        std::vector<std::string> environment;
        bool stdinPipe = false;
        std::string stderrFile; // empty: /dev/null
    };

    static std::unique_ptr<HostProcess> start(const Launch& launch);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t pid() const { return child; }

    // The bytes up to the first line feed (without it); nothing on end of file or timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s);

    // Everything after what was read, until end of file; nothing when the timeout passes first.
    std::optional<std::string> readToEnd(std::chrono::milliseconds timeout = 5s);

    bool writeInput(const std::string& bytes);
    void closeInput();

    void signal(int number);

    // The wait status once the process has ended within `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

private:
    HostProcess() = default;

    pid_t child = -1;
    bool reaped = false;
    int output = -1;
    int input = -1;
    std::string pending;
};

// Polls `condition` every 20 ms until it holds or `timeout` passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

// Waits for a process that is not our child but that we will reap (as its subreaper).
std::optional<int> waitForPid(pid_t pid, std::chrono::milliseconds timeout);

} // namespace oskeltra::test
