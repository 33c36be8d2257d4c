#include "platform/linux/FlockLibraryLock.h"

#include "platform/Logging.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace oskeltra {

namespace {

using logging::Area;

// The real uid of `pid`, from its status file.
std::optional<uid_t> realUserOf(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            long uid = -1;
            if (fields >> uid && uid >= 0)
                return static_cast<uid_t>(uid);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Whether every process /proc/locks names as holding a flock on `fd`'s file belongs to
// another user. Only the kernel knows who took a flock: anyone who can open the file can,
// so the file's owner says nothing. The holders' pids are the ones that took the locks; one
// we cannot see (another pid namespace, gone already) leaves the answer at no.
bool heldByAnotherUser(int fd) {
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    std::vector<long> holders;
    std::vector<long> sameInode; // by inode alone, where stat's device is not the kernel's
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters carry "->".
        if (line.find("->") != std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string id, kind, advisory, mode, device;
        long pid = 0;
        if (!(fields >> id >> kind >> advisory >> mode >> pid >> device) || kind != "FLOCK")
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3 ||
            inode != info.st_ino)
            continue;
        (major == ::major(info.st_dev) && minor == ::minor(info.st_dev) ? holders : sameInode)
            .push_back(pid);
    }
    if (holders.empty())
        holders = sameInode;
    if (holders.empty())
        return false;
    for (const long pid : holders) {
        if (pid <= 0)
            return false;
        const auto user = realUserOf(pid);
        if (!user || *user == ::getuid())
            return false;
    }
    return true;
}

// Held, HeldElsewhere, HeldByAnotherUser or Unavailable for one descriptor.
LibraryLock::Result lockExclusively(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return LibraryLock::Result::Held;
    if (errno != EWOULDBLOCK)
        return LibraryLock::Result::Unavailable;
    if (!heldByAnotherUser(fd))
        return LibraryLock::Result::HeldElsewhere;
    logging::note(Area::Launch, "the library is locked by another user's process");
    return LibraryLock::Result::HeldByAnotherUser;
}

// The library folder is made for its owner alone: photos are private. Its parents are
// made as any folder would be. One that exists keeps its modes: a folder shared with a
// group on purpose stays shared.
void makeLibraryFolder(const std::string& wanted) {
    const std::filesystem::path path(wanted);
    std::error_code error;
    if (std::filesystem::exists(path, error))
        return;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    ::mkdir(wanted.c_str(), 0700);
}

// Readable by the group or by others only where the folder lets them list and enter it.
mode_t lockFileMode(const struct stat& folder) {
    mode_t mode = 0600;
    if ((folder.st_mode & 0050) == 0050)
        mode |= 0040;
    if ((folder.st_mode & 0005) == 0005)
        mode |= 0004;
    return mode;
}

} // namespace

LibraryLock::Result FlockLibraryLock::hold(const std::string& wanted) {
    if (!library.empty() && library == wanted)
        return Result::Held;
    release();
    makeLibraryFolder(wanted);

    // Never blocking: whatever another user has put at these names, the open returns.
    UniqueFd dir(::open(wanted.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!dir.valid()) {
        logging::noteError(Area::Launch, "library folder cannot be opened", errno);
        return Result::Unavailable;
    }
    struct stat folderInfo = {};
    if (::fstat(dir.get(), &folderInfo) != 0)
        return Result::Unavailable;
    if (auto result = lockExclusively(dir.get()); result != Result::Held)
        return result;
    // Read-only is enough for flock, and lets another member of a shared folder open it too.
    UniqueFd lock(::openat(dir.get(), lockFileName,
                           O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW,
                           lockFileMode(folderInfo)));
    if (!lock.valid()) {
        logging::noteError(Area::Launch, "library lock file cannot be opened", errno);
        return Result::Unavailable;
    }
    // A FIFO, a device or someone else's file put there in a folder others can write is
    // not our lock file.
    struct stat lockInfo = {};
    if (::fstat(lock.get(), &lockInfo) != 0 || !S_ISREG(lockInfo.st_mode) ||
        (lockInfo.st_uid != ::geteuid() && lockInfo.st_uid != folderInfo.st_uid)) {
        logging::note(Area::Launch, "library lock file is not a regular file of ours");
        return Result::Unavailable;
    }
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
