/*
 * Reads process facts straight from /proc: descriptors, threads, memory, children and command
 * lines. numericEntries() lists the numbered entries of a directory and fileText() reads one file;
 * nearly everything else combines these two. The process table changes during a scan, so an entry
 * may be gone by the time its file is read. Such a file reads as empty text, which each caller
 * handles in its own way.
 */
#include "tests/reliability/ProcessCensus.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sstream>
#include <unistd.h>

namespace oskeltra::reliability {

namespace {

// Numeric entries of a /proc directory; the directory's own descriptor is not counted.
std::vector<long> numericEntries(const std::string& path) {
    std::vector<long> found;
    DIR* dir = ::opendir(path.c_str());
    // An unreadable or vanished directory gives an empty list, so the counts built on it become 0
    // rather than an error.
    if (!dir)
        return found;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long value = std::strtol(entry->d_name, &end, 10);
        // The whole name must be a number: "1234" is kept, while "self" and ".." are not.
        if (end == entry->d_name || *end != '\0')
            continue;
        // Applies only to our own table under exactly this path. In another process's table the
        // same number is a descriptor of that process and must stay.
        if (path == "/proc/self/fd" && value == own)
            continue;
        found.push_back(value);
    }
    ::closedir(dir);
    return found;
}

} // namespace

std::string fileText(const std::string& path) {
    // Plain reads: a process that ends while its /proc files are read gives ESRCH, which
    // an ifstream turns into an exception.
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    // Files in /proc report no useful size, so this reads until nothing more comes. An error
    // midway ends the loop as well and keeps what was read so far.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Appended by length, so NUL bytes inside the text survive, as command lines need.
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The figures are taken one after another, not at one instant, so the process should be at rest
// when they are compared.
Census Census::now() {
    Census census;
    census.descriptors = openDescriptorCount();
    census.threads = threadCount();
    census.residentKb = residentKilobytes();
    census.children = childrenOfThisProcess();
    return census;
}

int openDescriptorCount() {
    return static_cast<int>(numericEntries("/proc/self/fd").size());
}

std::string describeDescriptors() {
    std::string text;
    for (long fd : numericEntries("/proc/self/fd")) {
        char target[512] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        // readlink() adds no terminator, hence the explicit length. A descriptor closed since the
        // listing shows as "?".
        text += std::to_string(fd) + " -> " + (n > 0 ? std::string(target, n) : "?") + "\n";
    }
    return text;
}

int threadCount() {
    return static_cast<int>(numericEntries("/proc/self/task").size());
}

long residentKilobytes() {
    std::istringstream status(fileText("/proc/self/status"));
    std::string line;
    // The number follows the six characters of the label; strtol skips the blanks and stops at the
    // unit, so "VmRSS:   5120 kB" gives 5120.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    for (long pid : numericEntries("/proc")) {
        const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
        // The name may hold anything, parentheses included; the fields follow the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // For "42 (a) b) S 7 1" the rest is " S 7 1": state S, parent 7.
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent == self)
            children.push_back(static_cast<pid_t>(pid));
    }
    return children;
}

std::vector<int> descriptorsOf(pid_t pid) {
    std::vector<int> fds;
    for (long fd : numericEntries("/proc/" + std::to_string(pid) + "/fd"))
        fds.push_back(static_cast<int>(fd));
    return fds;
}

std::vector<std::pair<pid_t, std::string>> allCommandLines() {
    std::vector<std::pair<pid_t, std::string>> lines;
    // A process with no arguments to show, such as a kernel thread or a zombie, is listed with an
    // empty line.
    for (long pid : numericEntries("/proc"))
        lines.emplace_back(static_cast<pid_t>(pid),
                           fileText("/proc/" + std::to_string(pid) + "/cmdline"));
    return lines;
}

bool processExists(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return false;
    // A zombie still answers kill(0); it is gone for every purpose of ours.
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    // The state letter stands two places after the last ')': in "42 (sh) Z 1" that is the Z. If
    // the process vanished after the kill(0), the text is empty and the answer is false.
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

} // namespace oskeltra::reliability
