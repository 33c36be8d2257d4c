#pragma once

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oskeltra::test {

// Another user (nobody, 65534) holding flock(LOCK_EX) on a folder, from a forked child, until
// release() or the end of the object. Needs root; `held()` says whether the lock was taken.
class OtherUserLock {
public:
    static constexpr uid_t otherUser = 65534;

    explicit OtherUserLock(const std::string& folder) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        holder = ::fork();
        if (holder == 0) {
            ::close(ready[0]);
            const int dir = ::setgid(otherUser) == 0 && ::setuid(otherUser) == 0
                                ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY)
                                : -1;
            if (dir < 0 || ::flock(dir, LOCK_EX) != 0)
                ::_exit(4);
            [[maybe_unused]] const ssize_t sent = ::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        locked = holder > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~OtherUserLock() { release(); }
    OtherUserLock(const OtherUserLock&) = delete;
    OtherUserLock& operator=(const OtherUserLock&) = delete;

    bool held() const { return locked; }
    void release() {
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        holder = -1;
        locked = false;
    }

private:
    pid_t holder = -1;
    bool locked = false;
};

} // namespace oskeltra::test
