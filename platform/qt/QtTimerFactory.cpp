/*
 * Returns a shared QtRepeatingTimer that is already running; releasing the last reference stops
 * it.
 */
#include "platform/qt/QtTimerFactory.h"

#include "platform/qt/QtRepeatingTimer.h"

namespace oskeltra {

std::shared_ptr<RepeatingTimer>
QtTimerFactory::scheduleRepeating(std::chrono::milliseconds interval, std::function<void()> tick) {
    return std::make_shared<QtRepeatingTimer>(interval, std::move(tick));
}

} // namespace oskeltra
