/*
 * Checks that work handed to a QtMainQueue runs later, on the thread of the QCoreApplication, in
 * the order it was posted, and is dropped once the queue is destroyed. The posted closures write
 * to locals of the test, which then turns the event loop with qWaitFor or qWait to give them their
 * chance to run.
 */
#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace oskeltra {
namespace {

bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(MainQueue, WorkPostedFromAnotherThreadRunsOnTheMainThreadInOrder) {
    QtMainQueue queue;
    constexpr int count = 2000;
    std::vector<int> ran;
    bool allOnMain = true;

    std::thread poster([&] {
        for (int i = 0; i < count; ++i)
            queue.post([&ran, &allOnMain, i] {
                allOnMain = allOnMain && onMainThread();
                ran.push_back(i);
            });
    });
    // All 2000 posts are made before this thread turns its event loop.
    poster.join();

    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == count; }, 10000));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(ran[i], i);
}

TEST(MainQueue, NeverRunsInsideTheCall) {
    QtMainQueue queue;
    std::vector<int> ran;
    queue.post([&] {
        ran.push_back(1);
        // Work posted by work runs after it, not within it.
        queue.post([&] { ran.push_back(3); });
        ran.push_back(2);
    });
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 3; }, 5000));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, WorkStillQueuedWhenTheQueueGoesIsDropped) {
    auto queue = std::make_unique<QtMainQueue>();
    bool ran = false;
    queue->post([&] { ran = true; });
    queue.reset();
    // Turns the loop so that a call still pending would run and set the flag.
    QTest::qWait(50);
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace oskeltra
