#pragma once

#include "platform/ChildProcess.h"
#include "platform/posix/PipeByteSource.h"
#include "platform/posix/UniqueFd.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace oskeltra {

// A spawned child, addressed only through its pidfd so a reused pid is never signalled.
class LinuxChildProcess final : public ChildProcess {
public:
    // Shared by the handle and the reaper thread; lives until both have let go.
    struct Shared {
        std::int32_t pid = 0;
        UniqueFd pidfd;
        // Signalled once the child has been reaped; the output's reader watches a duplicate.
        UniqueFd reapedEvent;
        std::mutex mutex;
        std::condition_variable exited;
        bool hasExited = false;
    };

    LinuxChildProcess(std::shared_ptr<Shared> shared, UniqueFd input,
                      std::shared_ptr<PipeByteSource> output);
    ~LinuxChildProcess() override;

    // Starts the detached reaper: it reaps the child, records the exit, then runs `onExit`
    // and lets go of everything it holds. Throws std::system_error when no thread starts.
    static void watch(std::shared_ptr<Shared> shared, std::function<void(std::int32_t)> onExit);
    // Blocks until the child has ended and reaps it; for the reaper and for cleanup.
    static void reap(Shared& shared);

    std::int32_t processIdentifier() const override;
    bool isRunning() const override;
    void terminate() override;
    void kill() override;
    bool waitUntilExit(std::chrono::milliseconds limit) override;
    bool writeInput(std::string_view bytes) override;
    bool closeInput() override;
    std::shared_ptr<ByteSource> output() override;

private:
    void signal(int number);

    std::shared_ptr<Shared> shared;
    std::mutex inputMutex;
    UniqueFd input;
    std::shared_ptr<PipeByteSource> out;
};

} // namespace oskeltra
