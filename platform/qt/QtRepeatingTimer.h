#pragma once

#include "platform/Timer.h"

#include <QTimer>

namespace oskeltra {

// A QTimer on the thread that made it. Dropping the last reference stops it too.
class QtRepeatingTimer : public RepeatingTimer {
public:
    QtRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick);

    void invalidate() override;
    bool isValid() const override;

private:
    QTimer timer;
    bool valid = true;
};

} // namespace oskeltra
