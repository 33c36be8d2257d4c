/*
 * Checks that ThreadBackgroundQueue runs two items at the same time, on two threads that are both
 * different from the caller's.
 */
#include "platform/posix/ThreadBackgroundQueue.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

namespace oskeltra {
namespace {

using namespace std::chrono_literals;

TEST(ThreadBackgroundQueue, RunsWorkConcurrentlyOffTheCallingThread) {
    struct Meeting {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        int met = 0;
        std::set<std::thread::id> threads;
    };
    // Each item holds its own reference, so the mutex and counters outlive a test that returns
    // early while an item still waits.
    auto meeting = std::make_shared<Meeting>();
    ThreadBackgroundQueue queue;
    // Each item waits for the other: they can only both finish when they run side by side.
    for (int i = 0; i < 2; ++i) {
        queue.run([meeting] {
            std::unique_lock lock(meeting->mutex);
            meeting->threads.insert(std::this_thread::get_id());
            ++meeting->arrived;
            meeting->changed.notify_all();
            if (meeting->changed.wait_for(lock, 10s, [&] { return meeting->arrived == 2; })) {
                ++meeting->met;
                meeting->changed.notify_all();
            }
        });
    }
    std::unique_lock lock(meeting->mutex);
    // 20 s exceeds the items' own 10 s, so they give up before the test does.
    ASSERT_TRUE(meeting->changed.wait_for(lock, 20s, [&] { return meeting->met == 2; }));
    EXPECT_EQ(meeting->threads.size(), 2u);
    EXPECT_FALSE(meeting->threads.count(std::this_thread::get_id()));
}

} // namespace
} // namespace oskeltra
