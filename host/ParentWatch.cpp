#include "ParentWatch.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace oskeltra {

ParentWatch::ParentWatch(std::optional<pid_t> parent)
    : parent(parent) {
    if (!parent)
        return;
    isRealParent = getppid() == *parent;
#ifdef SYS_pidfd_open
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, *parent, 0));
    // The id may have been reused before the pidfd was taken; only a pidfd known to be of
    // our parent is trusted, the others fall back to polling.
    if (pidfd >= 0 && isRealParent && getppid() != *parent) {
        close(pidfd);
        pidfd = -1;
    }
#endif
}

ParentWatch::~ParentWatch() {
    if (pidfd >= 0)
        close(pidfd);
}

bool ParentWatch::gone() const {
    if (!parent)
        return false;
    if (isRealParent && getppid() != *parent)
        return true;
    if (pidfd >= 0) {
        pollfd entry{pidfd, POLLIN, 0};
        return poll(&entry, 1, 0) > 0;
    }
    return kill(*parent, 0) != 0 && errno != EPERM;
}

} // namespace oskeltra
