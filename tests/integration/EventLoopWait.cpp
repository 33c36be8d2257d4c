#include "EventLoopWait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace oskeltra::integration {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done())
        return true;
    const QDeadlineTimer deadline(limit);
    QEventLoop loop;
    // Work posted from other threads wakes the loop too; the check runs at least this often.
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    check.start();
    loop.exec();
    return done();
}

void spinFor(std::chrono::milliseconds span) {
    waitUntil([] { return false; }, span);
}

} // namespace oskeltra::integration
