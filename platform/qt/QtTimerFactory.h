/*
 * Provides repeating timers that tick in the event loop of the thread that schedules them.
 */
#pragma once

#include "platform/Timer.h"

namespace oskeltra {

class QtTimerFactory : public TimerFactory {
public:
    std::shared_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> tick) override;
};

} // namespace oskeltra
