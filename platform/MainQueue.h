#pragma once

#include <functional>

namespace oskeltra {

// The main thread's queue. `post` may be called from any thread; the work runs
// later on the main thread, never inside the call.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

} // namespace oskeltra
