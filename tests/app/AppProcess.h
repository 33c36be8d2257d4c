#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace oskeltra {

// The built program as a real child of the test, its output in a file. Whatever is still
// running at the end, the program and its hosts, is killed by pid and reaped.
class AppProcess {
public:
    // `user`: run as that uid (and gid of the same number) instead of ours.
    AppProcess(const std::vector<std::string>& environment, const std::string& logFile,
               std::optional<uid_t> user = std::nullopt);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    bool started() const { return id > 0; }
    pid_t pid() const { return id; }
    // Not yet reaped.
    bool running();
    // The wait status once the program has ended within `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    void signal(int number) const;

    // The program's children running `Tavrin`.
    std::vector<pid_t> hosts() const;
    // The first host to appear within `limit`.
    std::optional<pid_t> waitForHost(std::chrono::milliseconds limit) const;

private:
    pid_t id = -1;
    std::optional<int> status;
};

// The process table, read from /proc.
std::vector<pid_t> childrenOf(pid_t parent, std::string_view name = {});
// The state letter of `pid` ('R', 'S', 'Z', ...), or nullopt once it is gone entirely.
std::optional<char> processState(pid_t pid);
// Reaps `pid`, a child of ours (the test adopts orphans), within `limit`.
bool reapWithin(pid_t pid, std::chrono::milliseconds limit);
// Makes this process the reaper of its orphaned descendants, so their ends can be awaited.
bool adoptOrphans();
// Reaps every child that has ended; kills and reaps the ones still running.
void reapAllChildren();

} // namespace oskeltra
