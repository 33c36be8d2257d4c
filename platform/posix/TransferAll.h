#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

namespace oskeltra {

// Moves `size` bytes in as many calls as it takes: `step(done, left)` makes one call (a read,
// a write, getrandom) and returns what it returned. A call a signal interrupted is made again;
// an error or an end before `size` bytes is false.
template <typename Step> bool transferAll(std::size_t size, Step step) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = step(done, size - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace oskeltra
