#include "bench/Probe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace oskeltra::bench {

namespace {

std::int64_t clockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

long field(const char* path, const char* name) {
    FILE* file = std::fopen(path, "re");
    if (!file)
        return 0;
    char line[256];
    long value = 0;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return value;
}

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

int reportFd() {
    static const int fd = [] {
        const int value = envInt("OSKELTRA_BENCH_REPORT_FD", -1);
        // Children of ours (the host) must not hold the driver's pipe open.
        if (value >= 0)
            fcntl(value, F_SETFD, FD_CLOEXEC);
        return value;
    }();
    return fd;
}

} // namespace

std::int64_t monotonicNs() {
    return clockNs(CLOCK_MONOTONIC);
}

std::int64_t processCpuNs() {
    return clockNs(CLOCK_PROCESS_CPUTIME_ID);
}

Memory currentMemory() {
    Memory memory;
    memory.rssKb = field("/proc/self/status", "VmRSS");
    memory.anonKb = field("/proc/self/status", "RssAnon");
    memory.pssKb = field("/proc/self/smaps_rollup", "Pss");
    return memory;
}

const RunSettings& runSettings() {
    static const RunSettings settings = [] {
        RunSettings s;
        s.enabled = reportFd() >= 0;
        s.interval = std::chrono::milliseconds(envInt("OSKELTRA_BENCH_INTERVAL_MS", 3000));
        s.warmup = envInt("OSKELTRA_BENCH_WARMUP", 10);
        s.polls = envInt("OSKELTRA_BENCH_POLLS", 100);
        static std::string until =
            std::getenv("OSKELTRA_BENCH_UNTIL") ? std::getenv("OSKELTRA_BENCH_UNTIL") : "polls";
        s.until = until;
        return s;
    }();
    return settings;
}

void report(std::string_view name, std::int64_t value) {
    const int fd = reportFd();
    if (fd < 0)
        return;
    // One write per line: lines from several threads never interleave on a pipe.
    const std::string line = std::string(name) + " " + std::to_string(value) + "\n";
    while (::write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

ExitWatch::~ExitWatch() {
    if (thread.joinable())
        thread.detach();
}

bool ExitWatch::watch(int pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return false;
    thread = std::thread([fd] {
        // Spinning, not sleeping: a thread woken by the exit could come late on a busy
        // machine, and the moment would be the scheduler's, not the exit's.
        pollfd entry{fd, POLLIN, 0};
        const std::int64_t spinUntil = monotonicNs() + 5'000'000'000;
        while (::poll(&entry, 1, 0) == 0 && monotonicNs() < spinUntil) {
        }
        while (!(entry.revents & POLLIN) && (::poll(&entry, 1, -1) >= 0 || errno == EINTR)) {
        }
        report("exit", monotonicNs());
        ::close(fd);
    });
    return true;
}

bool reportPollTick(int tick, int answers) {
    const auto& settings = runSettings();
    if (!settings.enabled || settings.until != "polls")
        return false;
    if (tick == settings.warmup) {
        report("cpu0", processCpuNs());
        report("answers0", answers);
        return false;
    }
    if (tick != settings.warmup + settings.polls)
        return false;
    report("cpu1", processCpuNs());
    report("answers1", answers);
    const Memory memory = currentMemory();
    report("rss", memory.rssKb);
    report("anon", memory.anonKb);
    report("pss", memory.pssKb);
    return true;
}

} // namespace oskeltra::bench
