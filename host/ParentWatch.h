#pragma once

#include <optional>
#include <sys/types.h>

namespace oskeltra {

// Notices that the application that launched the host is gone, so that no host outlives
// it. Uses a pidfd where the kernel has one, else polls the process id.
class ParentWatch {
public:
    explicit ParentWatch(std::optional<pid_t> parent);
    ~ParentWatch();
    ParentWatch(const ParentWatch&) = delete;
    ParentWatch& operator=(const ParentWatch&) = delete;

    // Readable once the parent has exited; -1 when there is nothing to poll.
    int fd() const { return pidfd; }

    bool gone() const;

    // True when there is a parent but no pidfd: gone() must then be asked now and then.
    bool polled() const { return parent && pidfd < 0; }

private:
    std::optional<pid_t> parent;
    int pidfd = -1;
    // Set when the watched process is our real parent: then being re-parented also tells,
    // even while it lingers as a zombie that kill(pid, 0) still finds.
    bool isRealParent = false;
};

} // namespace oskeltra
