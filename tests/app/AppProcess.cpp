/*
 * Starts the built program by fork and exec, follows it by polling, and reads /proc to find its
 * children. `running` is where the program is reaped: it stores the wait status, and from then on
 * `signal` and `hosts` leave the pid alone, as the kernel may give it to another process. The free
 * functions handle processes other than the program itself, such as hosts that outlive it;
 * `reapWithin` can collect those once `adoptOrphans` has made the test their new parent.
 */
#include "tests/app/AppProcess.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace oskeltra {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct StatLine {
    std::string name;
    char state = '?';
    pid_t parent = 0;
};

std::optional<StatLine> readStat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!file || !std::getline(file, line))
        return std::nullopt;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto open = line.find('(');
    // The last ')' ends the name, so "7 (a) b) S 1" gives the name "a) b", state S and parent 1.
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    StatLine stat;
    stat.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    rest >> stat.state >> stat.parent;
    if (!rest)
        return std::nullopt;
    return stat;
}

} // namespace

AppProcess::AppProcess(const std::vector<std::string>& environment, const std::string& logFile,
                       std::optional<uid_t> user) {
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char program[] = OSKELTRA_PROGRAM;
    char* argv[] = {program, nullptr};
    // Taken before the fork: the child compares it with `getppid`, since a parent that died before
    // `prctl` sends no signal.
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here to exec. Another user first: a change of
        // user clears the parent-death signal.
        if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(*user, *user, *user) != 0 ||
                     ::setresuid(*user, *user, *user) != 0))
            ::_exit(127);
        // A test runner that kills us mid-test must not leave the program running.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        // Opened after the change of user, so a log created here belongs to that user, with mode
        // 0600.
        const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(out, STDERR_FILENO) < 0)
            ::_exit(127);
        // A descriptor that already landed on 0, 1 or 2 is itself a standard stream now and must
        // stay open.
        if (in > STDERR_FILENO)
            ::close(in);
        if (out > STDERR_FILENO)
            ::close(out);
        ::execve(program, argv, envp.data());
        ::_exit(127);
    }
    // A failed fork leaves -1 here, which `started` reports as false.
    id = child;
}

AppProcess::~AppProcess() {
    if (!started())
        return;
    // Listed before the kill: once the program is dead its hosts have another parent and
    // `childrenOf` would miss them.
    const auto left = hosts();
    if (running()) {
        ::kill(id, SIGKILL);
        waitForExit(10s);
    }
    for (pid_t host : left) {
        ::kill(host, SIGKILL);
        reapWithin(host, 5s);
    }
}

bool AppProcess::running() {
    if (!started() || status)
        return false;
    int wstatus = 0;
    const pid_t done = ::waitpid(id, &wstatus, WNOHANG);
    if (done == id)
        status = wstatus;
    return !status;
}

std::optional<int> AppProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (running() && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    // One last look, for an exit just before the limit. The result is the raw wait status: exit
    // code 1 reads 256, death by SIGKILL 9.
    running();
    return status;
}

void AppProcess::signal(int number) const {
    if (started() && !status)
        ::kill(id, number);
}

std::vector<pid_t> AppProcess::hosts() const {
    if (!started() || status)
        return {};
    return childrenOf(id, "Tavrin");
}

std::optional<pid_t> AppProcess::waitForHost(std::chrono::milliseconds limit) const {
    const auto until = Clock::now() + limit;
    // Looks at least once, even with a limit of zero.
    do {
        if (auto found = hosts(); !found.empty())
            return found.front();
        std::this_thread::sleep_for(10ms);
    } while (Clock::now() < until);
    return std::nullopt;
}

std::vector<pid_t> childrenOf(pid_t parent, std::string_view name) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not a process, such as "self", which parses to 0.
        if (pid <= 0 || *end != '\0')
            continue;
        const auto stat = readStat(static_cast<pid_t>(pid));
        if (stat && stat->parent == parent && (name.empty() || stat->name == name))
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

std::optional<char> processState(pid_t pid) {
    if (auto stat = readStat(pid))
        return stat->state;
    return std::nullopt;
}

bool reapWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        int wstatus = 0;
        const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
        if (done == pid)
            return true;
        // Not our child, or already reaped: success then depends on whether /proc still lists it.
        if (done < 0 && errno == ECHILD)
            return !processState(pid).has_value();
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

bool adoptOrphans() {
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

void reapAllChildren() {
    for (pid_t child : childrenOf(::getpid())) {
        // A zombie needs no signal, just the wait below.
        if (processState(child) != 'Z')
            ::kill(child, SIGKILL);
        reapWithin(child, 5s);
    }
}

} // namespace oskeltra
