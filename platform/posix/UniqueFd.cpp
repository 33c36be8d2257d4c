/*
 * Keeps a single owner per descriptor: a move leaves -1 behind, and both the destructor and move
 * assignment release through close(), which does nothing on -1.
 */
#include "platform/posix/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace oskeltra {

UniqueFd::~UniqueFd() {
    close();
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept
    : fd(std::exchange(other.fd, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // Without this the descriptor held so far would leak; its result is dropped.
        close();
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

bool UniqueFd::close() {
    if (fd < 0) {
        return false;
    }
    // On Linux the descriptor is released even when close reports EINTR; never retry.
    const int result = ::close(std::exchange(fd, -1));
    return result == 0 || errno == EINTR;
}

UniqueFd UniqueFd::duplicate() const {
    if (fd < 0) {
        return {};
    }
    // A failed fcntl returns -1, which makes the result invalid.
    return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

} // namespace oskeltra
