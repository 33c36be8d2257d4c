#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace oskeltra {

// Keeps one library folder to this process, so that no two hosts ever write one library,
// whichever user or launch starts them. At most one folder is held at a time; it stays held
// until another folder is held or the process ends.
class LibraryLock {
public:
    // HeldElsewhere: another process of ours holds it (or one we cannot tell apart).
    // HeldByAnotherUser: a process of another user holds it. Unavailable: it cannot be
    // locked at all. Uncoordinated: this launch could not coordinate with the user's other
    // launches, so it holds nothing.
    enum class Result { Held, HeldElsewhere, HeldByAnotherUser, Unavailable, Uncoordinated };

    virtual ~LibraryLock() = default;
    // Holds `library` (creating the folder when missing), giving up any folder held before.
    virtual Result hold(const std::string& library) = 0;
};

// For a launch that could not coordinate with the user's other launches: it holds no
// library, so it starts no host, until `coordinate` succeeds (tried again on every hold, as
// what stood in the way may have been put right), and then holds through `lock`.
class UncoordinatedLibraryLock : public LibraryLock {
public:
    UncoordinatedLibraryLock(std::function<bool()> coordinate, std::shared_ptr<LibraryLock> lock)
        : coordinate(std::move(coordinate))
        , lock(std::move(lock)) {}

    Result hold(const std::string& library) override {
        if (!coordinated)
            coordinated = coordinate && coordinate();
        return coordinated && lock ? lock->hold(library) : Result::Uncoordinated;
    }

private:
    std::function<bool()> coordinate;
    std::shared_ptr<LibraryLock> lock;
    bool coordinated = false;
};

} // namespace oskeltra
