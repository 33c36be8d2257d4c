#pragma once

#include <string>

namespace oskeltra {

// Keeps one library folder to this process, so that no two hosts ever write one library,
// whichever user or launch starts them. At most one folder is held at a time; it stays held
// until another folder is held or the process ends.
class LibraryLock {
public:
    enum class Result { Held, HeldElsewhere, Unavailable };

    virtual ~LibraryLock() = default;
    // Holds `library` (creating the folder when missing), giving up any folder held before.
    // HeldElsewhere: another process holds it. Unavailable: it cannot be locked at all.
    virtual Result hold(const std::string& library) = 0;
};

// For a launch that could not coordinate with the user's other launches: it never holds a
// library, so it never starts a host.
class NoLibraryLock : public LibraryLock {
public:
    Result hold(const std::string&) override { return Result::HeldElsewhere; }
};

} // namespace oskeltra
