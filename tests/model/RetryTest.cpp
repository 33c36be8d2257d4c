// "重试": a recorded, running host is restarted the way the invite entry restarts it; with
// no such host it is a plain start.

#include "tests/model/ModelFixture.h"

namespace oskeltra::modeltest {
namespace {

// The states in which a host is still running while the model shows an error and is not busy.
enum class Stuck { StartFailure, Waiting, TimedOut };

struct StuckCase {
    const char* name;
    Stuck state;
    // The text shown before the retry; it confirms that reach() really produced the state.
    const char* error;
};

class RetryWhileTheHostRuns : public ModelTest, public ::testing::WithParamInterface<StuckCase> {
protected:
    // Leaves the model in the case's state with the host still running.
    std::shared_ptr<fakes::FakeChild> reach(LibraryModel& m) {
        std::shared_ptr<fakes::FakeChild> child;
        switch (GetParam().state) {
        case Stuck::StartFailure:
            // A host that wrote a log line before its readiness line.
            m.start();
            child = h.launcher->last();
            // The second line would be a valid readiness line, but the log line ahead of it
            // already makes the start fail. The process itself keeps running.
            child->stdoutSource->feed("Tavrin starting\n{\"port\":5001}\n");
            h.background->runAll();
            h.mainQueue->runAll();
            break;
        case Stuck::Waiting:
            child = online();
            // An empty result stands for a request that got no usable answer: the model reports
            // that it is waiting and keeps the host.
            answerLast(HttpResult{});
            break;
        case Stuck::TimedOut:
            m.start();
            child = h.launcher->last();
            // No output is fed, so the timeout alone ends the start, again leaving the process
            // alive.
            h.timers->advance(LibraryModel::readinessTimeout);
            h.mainQueue->runAll();
            // Its reader would wait for the line until the fake's bound.
            child->stdoutSource->end();
            break;
        }
        return child;
    }
};

TEST_P(RetryWhileTheHostRuns, EndsTheHostThenStartsANewOne) {
    auto& m = make();
    auto old = reach(m);
    ASSERT_TRUE(old);
    ASSERT_EQ(m.error.get(), GetParam().error);
    ASSERT_FALSE(m.busy.get());
    ASSERT_TRUE(old->isRunning());
    // Set after reach() and before retry(), so the restart has to go through the whole grace.
    old->exitsOnTerminate = false; // it ends only when killed
    const auto oldToken = m.controlToken();
    std::vector<std::string> steps;
    // Runs at each launch and notes what the model still holds at that moment, with a dash for
    // each cleared field. "launch:--- old-killed" thus means no process, port or status was left
    // and the old host had been killed first.
    h.launcher->configure = [&](fakes::FakeChild&) {
        steps.push_back(std::string("launch:") + (m.recordedProcess() ? "process" : "-") +
                        (m.controlPort() ? "port" : "-") + (m.status.get() ? "status" : "-") +
                        (old->killCount ? " old-killed" : ""));
    };
    taken();

    m.retry();

    EXPECT_EQ(old->terminateCount, 1);
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.error.get(), "") << "the window shows the host starting, nothing else";
    EXPECT_TRUE(steps.empty());
    // Checks both sides of the limit: at 29999 ms there is no kill, one more millisecond brings
    // it.
    h.timers->advance(LibraryModel::exitGrace - 1ms);
    h.mainQueue->runAll();
    EXPECT_EQ(old->killCount, 0);
    h.timers->advance(1ms);
    EXPECT_EQ(old->killCount, 1);
    // The timer only kills; the relaunch waits for the exit handler on the main queue.
    h.mainQueue->runAll();

    EXPECT_EQ(steps, (std::vector<std::string>{"launch:--- old-killed"}));
    auto fresh = h.launcher->last();
    ASSERT_NE(fresh, old);
    EXPECT_EQ(m.recordedProcess(), fresh);
    EXPECT_FALSE(fresh->plan.inputPipe) << "no invite";
    // Each launch gets its own control token, so the old host's token does not carry over.
    EXPECT_NE(m.controlToken(), oldToken);
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.error.get(), "");
    EXPECT_EQ(m.status.get(), std::nullopt);
    EXPECT_EQ(m.idleAssertionId(), 2u);
    const Log log = taken();
    // Only the last four entries have a fixed order, the one a start publishes. The release of the
    // first idle assertion is looked for anywhere in the log, since its exact place is not part of
    // the test.
    const Log tail(log.end() - 4, log.end());
    EXPECT_EQ(tail, (Log{statusWas(std::nullopt), errorWas(""), busyWas(true), "assert#2"}));
    EXPECT_NE(std::find(log.begin(), log.end(), "release#1"), log.end());

    // The new host announces a different port and is then answered normally, which shows that the
    // restart leaves a model able to come fully online.
    fresh->stdoutSource->feed("{\"port\":6001}\n");
    h.background->runAll();
    h.mainQueue->runAll();
    answerLast(fakes::ok(onlineBody));
    EXPECT_EQ(m.status.get(), onlineStatus);
    EXPECT_EQ(m.error.get(), "");
}

// StartFailure and ReadinessTimedOut show the same text but reach it by different paths, so both
// are run.
INSTANTIATE_TEST_SUITE_P(
    States, RetryWhileTheHostRuns,
    ::testing::Values(StuckCase{"StartFailure", Stuck::StartFailure, texts::startFailed},
                      StuckCase{"Waiting", Stuck::Waiting, texts::waitingForHost},
                      StuckCase{"ReadinessTimedOut", Stuck::TimedOut, texts::startFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, RetryOfAHostThatEndsOnTerminateDoesNotKill) {
    auto& m = make();
    auto old = online();
    answerLast(HttpResult{});
    m.retry();
    EXPECT_EQ(old->terminateCount, 1);
    EXPECT_EQ(old->killCount, 0);
    // The main queue is not run here: when the host ends at once, retry() launches the next one
    // before it returns.
    EXPECT_EQ(h.launcher->children.size(), 2u);
    EXPECT_EQ(m.recordedProcess(), h.launcher->last());
}

TEST_F(ModelTest, RetryAfterTheHostStoppedIsAPlainStart) {
    auto& m = make();
    auto old = online();
    old->exit();
    // Lets the exit handler run, so the model has already let go of the host when the retry comes.
    h.mainQueue->runAll();
    ASSERT_EQ(m.error.get(), texts::hostStopped);
    taken();

    m.retry();

    // A plain start publishes no status change here, unlike the restart of a running host. The old
    // process is neither asked to end nor waited for.
    EXPECT_EQ(taken(), (Log{errorWas(""), busyWas(true), "assert#2"}));
    EXPECT_EQ(old->terminateCount, 0);
    EXPECT_TRUE(old->boundedWaits.empty());
    EXPECT_EQ(h.launcher->children.size(), 2u);
    EXPECT_EQ(m.recordedProcess(), h.launcher->last());
}

TEST_F(ModelTest, RetryOfARecordedHostThatHasExitedButNotBeenHandledIsAPlainStart) {
    auto& m = make();
    auto old = online();
    answerLast(HttpResult{});
    old->exit(); // reaped; its exit handler is still queued
    taken();

    m.retry();

    EXPECT_EQ(old->terminateCount, 0);
    EXPECT_TRUE(old->boundedWaits.empty());
    EXPECT_EQ(h.launcher->children.size(), 2u);
    // The old host's handler now runs with a new host recorded. It must not clear that record or
    // end the busy state, so the handler has to tell whose exit it reports.
    h.mainQueue->runAll();
    EXPECT_EQ(m.recordedProcess(), h.launcher->last()) << "the late handler is ignored";
    EXPECT_TRUE(m.busy.get());
}

TEST_F(ModelTest, RetryWithNoRootDoesNothing) {
    // Cleared before make(), so the model is built with no stored root.
    h.defaults->values.clear();
    auto& m = make();
    m.retry();
    EXPECT_TRUE(h.launcher->plans.empty());
    EXPECT_EQ(taken(), Log{});
}

// start() itself keeps its silent return for a running host: only "重试" restarts.
TEST_F(ModelTest, StartWhileTheHostRunsStillDoesNothing) {
    auto& m = make();
    auto old = online();
    // Puts the model in the waiting state, where retry() would restart the host; start() must
    // still leave it alone and publish nothing.
    answerLast(HttpResult{});
    taken();
    m.start();
    EXPECT_EQ(taken(), Log{});
    EXPECT_EQ(old->terminateCount, 0);
    EXPECT_EQ(h.launcher->children.size(), 1u);
}

} // namespace
} // namespace oskeltra::modeltest
