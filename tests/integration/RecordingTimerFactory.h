#pragma once

#include "platform/qt/QtTimerFactory.h"

#include <chrono>
#include <vector>

namespace oskeltra::integration {

// The real Qt timers; records the interval the model asks for and may run them `speedup`
// times faster, so that several ticks fit in a short test.
class RecordingTimerFactory : public TimerFactory {
public:
    explicit RecordingTimerFactory(int speedup = 1)
        : speedup(speedup) {}

    std::shared_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> tick) override {
        intervals.push_back(interval);
        return real.scheduleRepeating(interval / speedup, std::move(tick));
    }

    std::vector<std::chrono::milliseconds> intervals;

private:
    int speedup;
    QtTimerFactory real;
};

} // namespace oskeltra::integration
