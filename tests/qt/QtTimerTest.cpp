/*
 * Checks the repeating timers made by QtTimerFactory: when they tick, on which thread, and how
 * they stop. Each test counts ticks in a local and turns the event loop with qWaitFor or qWait
 * while it waits. Invalidating or releasing the returned handle must end the ticking, even from
 * within a tick.
 */
#include "platform/qt/QtTimerFactory.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace oskeltra {
namespace {

using namespace std::chrono_literals;

TEST(RepeatingTimer, TicksRepeatOnTheMainThread) {
    QtTimerFactory factory;
    int ticks = 0;
    bool allOnMain = true;
    auto timer = factory.scheduleRepeating(20ms, [&] {
        ++ticks;
        allOnMain = allOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    EXPECT_TRUE(timer->isValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
    EXPECT_TRUE(allOnMain);
    EXPECT_TRUE(timer->isValid());
}

TEST(RepeatingTimer, FirstTickWaitsForTheInterval) {
    QtTimerFactory factory;
    int ticks = 0;
    auto timer = factory.scheduleRepeating(2000ms, [&] { ++ticks; });
    QCoreApplication::processEvents();
    // Far shorter than the 2000ms interval, so a tick counted here could only have come too early.
    QTest::qWait(20);
    EXPECT_EQ(ticks, 0);
}

TEST(RepeatingTimer, InvalidateStopsItForGood) {
    QtTimerFactory factory;
    int ticks = 0;
    auto timer = factory.scheduleRepeating(20ms, [&] { ++ticks; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 1; }, 5000));
    timer->invalidate();
    const int seen = ticks;
    // Ten intervals of 20ms, enough for a timer still running to show itself.
    QTest::qWait(200);
    EXPECT_EQ(ticks, seen);
    EXPECT_FALSE(timer->isValid());
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
}

TEST(RepeatingTimer, InvalidatedFromItsOwnTickNeverTicksAgain) {
    QtTimerFactory factory;
    int ticks = 0;
    // Declared first because the closure captures it by reference.
    std::shared_ptr<RepeatingTimer> timer;
    timer = factory.scheduleRepeating(20ms, [&] {
        ++ticks;
        timer->invalidate();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 1; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(ticks, 1);
}

TEST(RepeatingTimer, ReleasedFromItsOwnTickStopsSafely) {
    QtTimerFactory factory;
    int ticks = 0;
    std::shared_ptr<RepeatingTimer> timer;
    timer = factory.scheduleRepeating(20ms, [&] {
        ++ticks;
        // Releases the handle while its own callback is still on the stack.
        timer.reset();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 1; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timer, nullptr);
}

} // namespace
} // namespace oskeltra
