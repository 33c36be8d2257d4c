#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace oskeltra {

// A repeating main-thread timer. Once invalidated it never fires again.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    // The first tick comes one interval after scheduling. Called on the main thread.
    virtual std::shared_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                              std::function<void()> tick) = 0;
};

} // namespace oskeltra
