#pragma once

namespace oskeltra {

// Turns SIGTERM, SIGINT and SIGHUP into bytes on a pipe the main loop polls, so that no
// work happens inside a signal handler.
// One per process: the handler needs a process-wide descriptor.
class SignalPipe {
public:
    SignalPipe();
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    bool ok() const { return readEnd >= 0; }
    int fd() const { return readEnd; }

    // Empties the pipe; true when a signal came.
    bool drain();

private:
    int readEnd = -1;
    int writeEnd = -1;
};

} // namespace oskeltra
