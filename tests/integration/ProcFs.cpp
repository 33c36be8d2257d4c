/*
 * Reads facts about processes from the text files under /proc, taking a fresh look at each call.
 * Command lines and environments go through fileText and are then cut at their NUL bytes; the
 * searches by parent or by needle first list the numeric directories, then read one file for each
 * pid. A process may end between those two steps, in which case its file reads as empty instead of
 * failing the caller.
 */
#include "ProcFs.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace oskeltra::integration {

namespace {

// Each NUL closes a part, so empty arguments survive: the bytes a, NUL, NUL, b, NUL give "a", ""
// and "b", and the closing NUL adds no fourth part.
std::vector<std::string> splitAtNul(const std::string& bytes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto end = bytes.find('\0', start);
        if (end == std::string::npos) {
            parts.push_back(bytes.substr(start));
            break;
        }
        parts.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::vector<pid_t> allProcesses() {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        // /proc also holds entries such as "self" and "meminfo"; a name made of digits alone is a
        // pid.
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

} // namespace

std::string fileText(const std::string& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        // These iterators use the stream buffer directly, so a failing read can come out as an
        // exception and not as a stream state.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> commandLine(pid_t pid) {
    return splitAtNul(fileText("/proc/" + std::to_string(pid) + "/cmdline"));
}

std::vector<std::string> commandLineOnceStarted(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto arguments = commandLine(pid);
        // Looking comes before the deadline check, so even a limit of zero reads once.
        if (!arguments.empty() || std::chrono::steady_clock::now() > deadline)
            return arguments;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> environmentEntries(pid_t pid) {
    return splitAtNul(fileText("/proc/" + std::to_string(pid) + "/environ"));
}

std::vector<std::string> environmentValues(pid_t pid, const std::string& name) {
    std::vector<std::string> values;
    // With the equals sign in the prefix, PATH does not match "PATH_X=1", while "PATH=/bin" yields
    // "/bin".
    const auto prefix = name + "=";
    for (const auto& entry : environmentEntries(pid))
        if (entry.compare(0, prefix.size(), prefix) == 0)
            values.push_back(entry.substr(prefix.size()));
    return values;
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (pid_t pid : allProcesses()) {
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const auto stat = fileText("/proc/" + std::to_string(pid) + "/stat");
        // In "7 (a) b) S 1" the last parenthesis is the one before S, so the scan finds state S
        // and parent 1.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            children.push_back(pid);
    }
    return children;
}

std::vector<pid_t> commandLinesContaining(const std::string& needle) {
    std::vector<pid_t> found;
    for (pid_t pid : allProcesses())
        if (fileText("/proc/" + std::to_string(pid) + "/cmdline").find(needle) != std::string::npos)
            found.push_back(pid);
    return found;
}

bool processExists(pid_t pid) {
    std::error_code error;
    // The error_code overload answers false on a failed lookup instead of throwing.
    return std::filesystem::exists("/proc/" + std::to_string(pid), error);
}

} // namespace oskeltra::integration
