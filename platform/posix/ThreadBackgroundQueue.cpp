#include "platform/posix/ThreadBackgroundQueue.h"

#include <system_error>
#include <thread>
#include <utility>

namespace oskeltra {

void ThreadBackgroundQueue::run(std::function<void()> work) {
    if (!work) {
        return;
    }
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // No thread to be had. Running the work here could block the caller's thread
        // indefinitely, so it is dropped; nothing is reported to the caller.
    }
}

} // namespace oskeltra
