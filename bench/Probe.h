#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace oskeltra::bench {

// Timestamps on the clock every process of one run shares.
std::int64_t monotonicNs();
// CPU time of the whole process, every thread.
std::int64_t processCpuNs();

struct Memory {
    long rssKb = 0;
    long anonKb = 0;
    long pssKb = 0;
};
Memory currentMemory();

// What the driver asks of one run, from the environment it starts the program with.
struct RunSettings {
    std::chrono::milliseconds interval{3000};
    int warmup = 10;
    int polls = 100;
    // "paint": quit after the first frame; "shown": after the status is on screen and the
    // host's exit has been timed; "polls": after warm-up, the polls and the host's exit.
    std::string_view until = "polls";
    bool enabled = false;
};
const RunSettings& runSettings();

// One line "name value" to the driver's pipe; nothing at all outside a bench run.
void report(std::string_view name, std::int64_t value);

// The poll window of a run: CPU and answers at the warm-up's last tick and at the last
// measured one, memory at the end. True once the measured polls are over.
bool reportPollTick(int tick, int answers);

// Times a child's exit from a thread of its own, through a pidfd.
class ExitWatch {
public:
    ExitWatch() = default;
    ~ExitWatch();
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

    // Reports "exit" when `pid` is gone; false when it cannot be watched.
    bool watch(int pid);

private:
    std::thread thread;
};

} // namespace oskeltra::bench
