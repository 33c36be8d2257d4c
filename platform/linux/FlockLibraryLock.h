#pragma once

#include "platform/LibraryLock.h"
#include "platform/posix/UniqueFd.h"

#include <string>

namespace oskeltra {

// `flock` on the library folder and on `<library>/.oskeltra.lock`, both opened close-on-exec
// so no host inherits them; the kernel lets go when the process ends, however it ends, and
// when the lock is destroyed.
class FlockLibraryLock : public LibraryLock {
public:
    static constexpr const char* lockFileName = ".oskeltra.lock";

    Result hold(const std::string& library) override;

private:
    // Lets go of the folder held now, before another is held.
    void release();

    std::string library;
    UniqueFd folder; // locked too, so deleting the lock file under us frees nothing
    UniqueFd file;
};

} // namespace oskeltra
