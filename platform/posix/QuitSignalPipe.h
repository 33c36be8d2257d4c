#pragma once

namespace oskeltra {

// SIGTERM, SIGINT and SIGHUP as bytes on a pipe (the handler only writes a byte), for an
// event loop to watch. One per process.
class QuitSignalPipe {
public:
    QuitSignalPipe();
    ~QuitSignalPipe(); // back to the default actions
    QuitSignalPipe(const QuitSignalPipe&) = delete;
    QuitSignalPipe& operator=(const QuitSignalPipe&) = delete;

    // The end to watch for reading; negative when no pipe could be made.
    int readEnd() const;
    // Empties the pipe once it has become readable.
    void drain() const;

    // A peer that closes its end of a pipe or socket must never take the process down.
    static void ignoreBrokenPipes();
};

} // namespace oskeltra
