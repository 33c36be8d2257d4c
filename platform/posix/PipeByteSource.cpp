#include "platform/posix/PipeByteSource.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace oskeltra {

PipeByteSource::PipeByteSource(UniqueFd readEnd, UniqueFd cancel)
    : readEnd(std::move(readEnd))
    , cancel(std::move(cancel)) {
    // Non-blocking, so a byte taken by another reader between poll and read cannot hang us.
    if (this->readEnd.valid()) {
        const int flags = ::fcntl(this->readEnd.get(), F_GETFL);
        if (flags >= 0) {
            ::fcntl(this->readEnd.get(), F_SETFL, flags | O_NONBLOCK);
        }
    }
}

ByteSource::Read PipeByteSource::readByte(std::uint8_t& byte) {
    if (!readEnd.valid()) {
        return Read::Failed;
    }
    bool cancelled = false;
    for (;;) {
        // Pending bytes always win over the cancel signal.
        const ssize_t got = ::read(readEnd.get(), &byte, 1);
        if (got == 1) {
            return Read::Byte;
        }
        if (got == 0) {
            return Read::End;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return Read::Failed;
        }
        if (cancelled) {
            return Read::End;
        }
        if (!await(cancelled)) {
            return Read::Failed;
        }
    }
}

void PipeByteSource::discardRest() {
    if (!readEnd.valid()) {
        return;
    }
    char buffer[64 * 1024];
    bool cancelled = false;
    for (;;) {
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got > 0) {
            continue;
        }
        if (got == 0) {
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return;
        }
        // Drained what was there: the end once the writer is gone, else wait for more.
        if (cancelled || !await(cancelled)) {
            return;
        }
    }
}

bool PipeByteSource::await(bool& cancelled) {
    for (;;) {
        pollfd fds[2] = {{readEnd.get(), POLLIN, 0}, {cancel.get(), POLLIN, 0}};
        const nfds_t count = cancel.valid() ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (fds[0].revents & POLLNVAL) {
            return false;
        }
        // The cancel signal counts once the bytes already in the pipe are gone.
        cancelled = count == 2 && fds[1].revents != 0;
        return true;
    }
}

} // namespace oskeltra
