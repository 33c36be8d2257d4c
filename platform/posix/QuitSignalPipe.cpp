/*
 * Turns termination signals into bytes on a process-wide pipe. The constructor makes the pipe if
 * needed, then installs the handler; the destructor restores the default actions but leaves the
 * pipe open for a later instance.
 */
#include "platform/posix/QuitSignalPipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace oskeltra {

namespace {

// A signal handler can reach nothing else.
int pipeFds[2] = {-1, -1};

void onSignal(int signal) {
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] auto n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

void setAction(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace

QuitSignalPipe::QuitSignalPipe() {
    // pipe() and fcntl() rather than pipe2(), which not every Unix has.
    if (pipeFds[0] < 0) {
        if (::pipe(pipeFds) != 0)
            return;
        for (int fd : pipeFds) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    // Reached only with a pipe to write to; otherwise the signals' actions stay untouched.
    setAction(onSignal);
}

QuitSignalPipe::~QuitSignalPipe() {
    setAction(SIG_DFL);
}

int QuitSignalPipe::readEnd() const {
    return pipeFds[0];
}

void QuitSignalPipe::drain() const {
    char buffer[64];
    // An empty pipe ends the loop only because the read end is non-blocking.
    while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
}

void QuitSignalPipe::ignoreBrokenPipes() {
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
}

} // namespace oskeltra
