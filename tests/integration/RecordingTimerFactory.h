#pragma once

#include "model/LibraryModel.h"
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

    // The readiness time-out runs at its own pace and is not recorded: `intervals` are the
    // poll timers'.
    std::shared_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> tick) override {
        if (interval == LibraryModel::readinessTimeout)
            return real.scheduleRepeating(interval, std::move(tick));
        intervals.push_back(interval);
        return real.scheduleRepeating(interval / speedup, std::move(tick));
    }

    std::vector<std::chrono::milliseconds> intervals;

private:
    int speedup;
    QtTimerFactory real;
};

} // namespace oskeltra::integration
