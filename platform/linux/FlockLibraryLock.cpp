#include "platform/linux/FlockLibraryLock.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <system_error>

namespace oskeltra {

namespace {

// Held, HeldElsewhere or Unavailable for one descriptor.
LibraryLock::Result lockExclusively(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return LibraryLock::Result::Held;
    return errno == EWOULDBLOCK ? LibraryLock::Result::HeldElsewhere
                                : LibraryLock::Result::Unavailable;
}

} // namespace

LibraryLock::Result FlockLibraryLock::hold(const std::string& wanted) {
    if (!library.empty() && library == wanted)
        return Result::Held;
    release();
    // Created as the host would create it, so the lock can live inside it.
    std::error_code error;
    std::filesystem::create_directories(wanted, error);

    UniqueFd dir(::open(wanted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return Result::Unavailable;
    if (auto result = lockExclusively(dir.get()); result != Result::Held)
        return result;
    // Read-only is enough for flock, and lets another user of a shared folder open it too.
    UniqueFd lock(
        ::openat(dir.get(), lockFileName, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!lock.valid())
        return Result::Unavailable;
    if (auto result = lockExclusively(lock.get()); result != Result::Held)
        return result;
    library = wanted;
    folder = std::move(dir);
    file = std::move(lock);
    return Result::Held;
}

void FlockLibraryLock::release() {
    file.close();
    folder.close();
    library.clear();
}

} // namespace oskeltra
