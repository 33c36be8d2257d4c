#include "platform/qt/QtRepeatingTimer.h"

namespace oskeltra {

QtRepeatingTimer::QtRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
    timer.setSingleShot(false);
    timer.setInterval(interval);
    // The slot owns the tick, so the tick may drop the last reference to this timer.
    QObject::connect(&timer, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    timer.start();
}

void QtRepeatingTimer::invalidate() {
    timer.stop();
    valid = false;
}

bool QtRepeatingTimer::isValid() const {
    return valid;
}

} // namespace oskeltra
