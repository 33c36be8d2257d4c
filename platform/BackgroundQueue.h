#pragma once

#include <functional>

namespace oskeltra {

// Runs work off the main thread, at once and concurrently with it.
class BackgroundQueue {
public:
    virtual ~BackgroundQueue() = default;
    virtual void run(std::function<void()> work) = 0;
};

} // namespace oskeltra
