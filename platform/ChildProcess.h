#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskeltra {

// The read end of a child's standard output, read one byte at a time.
class ByteSource {
public:
    enum class Read { Byte, End, Failed };
    virtual ~ByteSource() = default;
    // Blocks until a byte arrives, the writer side is gone, or the read fails.
    virtual Read readByte(std::uint8_t& byte) = 0;
    // Reads and throws away everything up to the end or a failed read, keeping nothing, so
    // a writer never blocks on a full pipe. Blocks until then.
    virtual void discardRest() {
        std::uint8_t byte = 0;
        while (readByte(byte) == Read::Byte) {
        }
    }
};

// What to start: the program, its arguments (after the program name), its whole
// environment, and whether its standard input is a fresh pipe (otherwise it inherits ours).
struct LaunchPlan {
    std::string executable;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    bool inputPipe = false;

    bool operator==(const LaunchPlan&) const = default;
};

class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual std::int32_t processIdentifier() const = 0;
    virtual bool isRunning() const = 0;
    // SIGCONT, then SIGTERM, to this child only: a stopped child runs again and acts on the
    // SIGTERM. No effect once it has exited.
    virtual void terminate() = 0;
    // SIGKILL to this child only; no effect once it has exited.
    virtual void kill() = 0;
    // Blocks at most `limit`; true when the child has been reaped.
    virtual bool waitUntilExit(std::chrono::milliseconds limit) = 0;
    // Writes to the child's input pipe; false when there is none or the write fails.
    virtual bool writeInput(std::string_view bytes) = 0;
    // Closes our end of the input pipe; false when there is none or the close fails.
    virtual bool closeInput() = 0;
    // The child's standard output. Stays open as long as a holder keeps it.
    virtual std::shared_ptr<ByteSource> output() = 0;
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Starts the child; nullptr when the system refuses. `onExit` runs once on a
    // platform thread after the child has been reaped, with the child's process id.
    virtual std::shared_ptr<ChildProcess> launch(const LaunchPlan& plan,
                                                 std::function<void(std::int32_t)> onExit) = 0;
};

} // namespace oskeltra
