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
    for (;;) {
        pollfd fds[2] = {{readEnd.get(), POLLIN, 0}, {cancel.get(), POLLIN, 0}};
        const nfds_t count = cancel.valid() ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Read::Failed;
        }
        if (fds[0].revents & POLLNVAL) {
            return Read::Failed;
        }
        // Pending bytes always win over the cancel signal.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(readEnd.get(), &byte, 1);
            if (got == 1) {
                return Read::Byte;
            }
            if (got == 0) {
                return Read::End;
            }
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return Read::Failed;
        }
        if (fds[1].revents != 0) {
            return Read::End;
        }
    }
}

} // namespace oskeltra
