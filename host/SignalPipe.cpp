#include "SignalPipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace oskeltra {

namespace {

volatile sig_atomic_t handlerFd = -1;

void onSignal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    if (handlerFd >= 0) {
        // A full pipe already holds a wake-up; nothing else to do about a failed write.
        [[maybe_unused]] const auto written = write(handlerFd, &byte, 1);
    }
    errno = saved;
}

constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

SignalPipe::SignalPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = ends[0];
    writeEnd = ends[1];
    handlerFd = writeEnd;

    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int number : stopSignals) {
        sigaction(number, &action, nullptr);
        sigaddset(&unblock, number);
    }
    // A mask inherited from the launcher must not swallow the terminate request.
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

SignalPipe::~SignalPipe() {
    if (writeEnd < 0)
        return;
    // The host is ending already: a request repeated now (the launcher's parent-death signal
    // follows its own) must not cut short what is left of it.
    for (int number : stopSignals)
        std::signal(number, SIG_IGN);
    handlerFd = -1;
    close(writeEnd);
    close(readEnd);
}

bool SignalPipe::drain() {
    bool signalled = false;
    unsigned char bytes[64];
    for (;;) {
        const ssize_t got = read(readEnd, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        signalled = true;
    }
    return signalled;
}

} // namespace oskeltra
