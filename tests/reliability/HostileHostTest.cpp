// The real model on the real adapters against a host that misbehaves in one way per case.
// Each case checks the state and text the user is left with, that the main loop kept
// turning, and that no process, zombie, thread or descriptor outlives the host.

#include "model/Texts.h"
#include "platform/Timer.h"
#include "tests/reliability/ModelRig.h"
#include "tests/reliability/ProcessCensus.h"

#include <csignal>
#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace oskeltra::reliability {
namespace {

using namespace std::chrono_literals;

// Generous: the point is that nothing waits on the host while the loop is blocked.
constexpr auto longestAllowedGap = 1500ms;

class HostileHost : public ::testing::Test {
protected:
    void SetUp() override {
        warmUpNetwork();
        warmUpLauncher();
        before = Census::now();
        watch.emplace();
    }

    void launch(const std::string& mode) {
        launch(ModelRig::Options{HOSTILE_HOST_PATH, {{"HOSTILE_MODE", mode}}, true});
    }
    void launch(ModelRig::Options options, RigLimits limits = {}) {
        rig.emplace(std::move(options), limits);
        auto& model = *rig->model;
        watches.push_back(
            model.error.subscribe([this](const std::string& e) { errors.push_back(e); }));
        watches.push_back(model.status.subscribe([this](const std::optional<HostStatus>& s) {
            if (s)
                ++statusesSeen;
        }));
        threadsBeforeStart = threadCount();
        model.start();
        ASSERT_TRUE(model.recordedProcess()) << "the launch was refused";
        ASSERT_TRUE(model.busy.get());
    }

    LibraryModel& model() { return *rig->model; }
    bool hostRunning() {
        auto process = model().recordedProcess();
        return process && process->isRunning();
    }
    bool stoppedServiceShown() {
        return !model().recordedProcess() && model().error.get() == texts::hostStopped;
    }
    // The state the host's exit leaves, whatever came before it.
    void expectStoppedService() {
        EXPECT_EQ(model().error.get(), texts::hostStopped);
        EXPECT_FALSE(model().busy.get());
        EXPECT_FALSE(model().status.get());
        EXPECT_FALSE(model().recordedProcess());
        EXPECT_FALSE(model().controlPort());
        EXPECT_EQ(model().idleAssertionId(), 0u);
        EXPECT_TRUE(rig->inhibitor->held.empty());
        if (auto poll = model().pollTimer()) {
            EXPECT_FALSE(poll->isValid());
        }
    }
    int requestsSeen() const { return static_cast<int>(rig->hostNote(".requests").size()); }

    void TearDown() override {
        watches.clear();
        if (!watch) {
            // Set-up failed: no baseline to compare with, only clean up.
            rig.reset();
            return;
        }
        const auto gap = watch->longestGap();
        if (rig) {
            EXPECT_TRUE(rig->shutDown()) << "something still holds the model";
            rig.reset();
        }
        watch.reset();
        EXPECT_LT(gap, longestAllowedGap) << "the main loop stalled";

        EXPECT_TRUE(spinUntil([] { return childrenOfThisProcess().empty(); }, 3s))
            << childrenOfThisProcess().size() << " child process(es) left behind";
        EXPECT_TRUE(spinUntil([&] { return threadCount() == before.threads; }, 3s))
            << "threads: " << before.threads << " before, " << threadCount() << " after";
        EXPECT_TRUE(spinUntil([&] { return openDescriptorCount() == before.descriptors; }, 3s))
            << "descriptors: " << before.descriptors << " before, " << openDescriptorCount()
            << " after";
        // Whatever the test left running is ended here, failed or not.
        for (pid_t child : childrenOfThisProcess())
            ::kill(child, SIGKILL);
    }

    Census before;
    std::optional<LoopWatch> watch;
    std::optional<ModelRig> rig;
    std::vector<Subscription> watches;
    std::vector<std::string> errors;
    int statusesSeen = 0;
    int threadsBeforeStart = 0;
};

// A mode of the hostile host.
using ModeCase = const char*;

std::string caseName(const ::testing::TestParamInfo<ModeCase>& info) {
    std::string name;
    for (const char* c = info.param; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// --- hosts that are gone at once -----------------------------------------------------------

class EndingHost : public HostileHost, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(EndingHost, LeavesTheStoppedServiceTextAndNothingRunning) {
    launch(GetParam());
    ASSERT_TRUE(spinUntil([&] { return stoppedServiceShown(); }, 10s));
    // Whichever came first, the reader's end of file or the exit: the exit has the last word.
    spinFor(300ms);
    expectStoppedService();
    EXPECT_EQ(errors.back(), texts::hostStopped);
}

INSTANTIATE_TEST_SUITE_P(Modes, EndingHost,
                         ::testing::Values("exit-0", "exit-1", "crash-after-announcing"), caseName);

TEST_F(HostileHost, CrashAfterAnnouncingEndsThePollingItHadStarted) {
    launch("crash-after-announcing");
    ASSERT_TRUE(spinUntil([&] { return model().controlPort().has_value(); }, 10s));
    auto poll = model().pollTimer();
    ASSERT_TRUE(poll && poll->isValid());
    ASSERT_TRUE(spinUntil([&] { return stoppedServiceShown(); }, 10s));
    EXPECT_FALSE(poll->isValid());
    expectStoppedService();
}

// --- readiness lines the model must refuse -----------------------------------------------

class RefusedLine : public HostileHost, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RefusedLine, ShowsTheStartFailureWhileTheHostRunsOn) {
    launch(GetParam());
    ASSERT_TRUE(spinUntil([&] { return !model().busy.get(); }, 10s));
    EXPECT_EQ(model().error.get(), texts::startFailed);
    // Nothing is asked of a host without a port, and the host is not stopped for it.
    spinFor(1000ms);
    EXPECT_EQ(model().error.get(), texts::startFailed);
    EXPECT_TRUE(hostRunning());
    EXPECT_FALSE(model().controlPort());
    EXPECT_FALSE(model().pollTimer());
    EXPECT_EQ(requestsSeen(), 0);
    EXPECT_NE(model().idleAssertionId(), 0u);

    model().stop();
    ASSERT_TRUE(spinUntil([&] { return stoppedServiceShown(); }, 5s));
    expectStoppedService();
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedLine,
                         ::testing::Values("garbage", "long-line", "port-as-string",
                                           "log-line-first"),
                         caseName);

// --- readiness lines the model must take -------------------------------------------------

class AcceptedLine : public HostileHost, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(AcceptedLine, BringsTheServiceOnline) {
    launch(GetParam());
    ASSERT_TRUE(spinUntil([&] { return model().status.get().has_value(); }, 10s))
        << "error: " << model().error.get();
    EXPECT_FALSE(model().busy.get());
    EXPECT_EQ(model().error.get(), "");
    EXPECT_TRUE(model().status.get()->online);
    EXPECT_EQ(model().status.get()->pairing, "hostile-pairing");
    EXPECT_TRUE(hostRunning());
}

INSTANTIATE_TEST_SUITE_P(Modes, AcceptedLine,
                         ::testing::Values("good", "no-line-feed", "long-padded-line", "flood"),
                         caseName);

TEST_F(HostileHost, FloodOfFiftyMebibytesAfterTheLineIsDrainedWhileTheHostServes) {
    launch("flood");
    ASSERT_TRUE(spinUntil([&] { return model().status.get().has_value(); }, 10s));
    const long residentBefore = residentKilobytes();
    // Nothing that reads only the first line would let the host get rid of more than the
    // pipe holds (64 KiB): all of it is read, and none of it is kept.
    EXPECT_TRUE(spinUntil([&] { return rig->hostNote(".flood") == "52428800"; }, 20s))
        << "the host wrote " << rig->hostNote(".flood") << " bytes";
    // Requests still get through, one after another.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(spinUntil([&] { return !model().requestInFlight(); }, 5s));
        model().refresh(false);
        ASSERT_TRUE(model().requestInFlight());
    }
    ASSERT_TRUE(spinUntil([&] { return !model().requestInFlight(); }, 5s));
    EXPECT_EQ(model().error.get(), "");
    EXPECT_TRUE(model().status.get().has_value());
    EXPECT_LT(residentKilobytes() - residentBefore, 4 * 1024);
}

// --- answers the status client must not take ---------------------------------------------

class BadAnswer : public HostileHost, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(BadAnswer, ShowsTheWaitingTextAndKeepsTheHost) {
    launch(GetParam());
    ASSERT_TRUE(spinUntil([&] { return model().controlPort().has_value(); }, 10s));
    EXPECT_FALSE(model().busy.get());
    // The slowest cases end on the session's 4-second time-out.
    ASSERT_TRUE(spinUntil([&] { return model().error.get() == texts::waitingForHost; }, 12s))
        << "error: " << model().error.get();
    EXPECT_FALSE(model().status.get());
    // A late or cut answer carries a valid body: it must never be taken for one.
    spinFor(std::string(GetParam()) == "slow" ? 3500ms : 500ms);
    EXPECT_EQ(statusesSeen, 0);
    EXPECT_EQ(model().error.get(), texts::waitingForHost);
    EXPECT_TRUE(hostRunning());
    EXPECT_TRUE(model().pollTimer() && model().pollTimer()->isValid());
    if (std::string(GetParam()) != "never-answer") {
        EXPECT_GE(requestsSeen(), 1);
    }

    model().stop();
    ASSERT_TRUE(spinUntil([&] { return stoppedServiceShown(); }, 5s));
    expectStoppedService();
}

INSTANTIATE_TEST_SUITE_P(Modes, BadAnswer,
                         ::testing::Values("status-401", "status-404", "status-500", "status-201",
                                           "status-204", "invalid-body", "over-cap", "cut-body",
                                           "slow", "never-answer"),
                         caseName);

// --- hosts that never announce --------------------------------------------------------------

class SilentHost : public HostileHost, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SilentHost, StaysStartingUntilStoppedAndThenTheReaderEnds) {
    launch(GetParam());
    spinFor(1500ms);
    // Well within the readiness time-out: still starting, nothing to show yet.
    EXPECT_TRUE(model().busy.get());
    EXPECT_EQ(model().error.get(), "");
    EXPECT_TRUE(hostRunning());
    EXPECT_FALSE(model().controlPort());
    EXPECT_GT(threadCount(), threadsBeforeStart) << "no reader waits for the line";

    model().stop();
    ASSERT_TRUE(spinUntil([&] { return stoppedServiceShown(); }, 5s));
    expectStoppedService();
    const std::string grandchild = rig->hostNote(".grandchild");
    if (!grandchild.empty()) {
        EXPECT_TRUE(processExists(std::stoi(grandchild))) << "the pipe's last writer is gone";
    }
    // The reader and the reaper end with the host, even while a grandchild holds the pipe.
    EXPECT_TRUE(spinUntil([&] { return threadCount() == threadsBeforeStart; }, 3s))
        << threadCount() << " threads, " << threadsBeforeStart << " before the start";
}

INSTANTIATE_TEST_SUITE_P(Modes, SilentHost, ::testing::Values("never-announce", "grandchild"),
                         caseName);

TEST_F(HostileHost, NeverAnnouncingEndsTheSpinnerAfterTheTimeOutAndRetryRestartsIt) {
    RigLimits limits;
    limits.readinessTimeout = 700ms;
    launch(ModelRig::Options{HOSTILE_HOST_PATH, {{"HOSTILE_MODE", "never-announce"}}, true},
           limits);
    const auto first = rig->hostPid();
    ASSERT_TRUE(spinUntil([&] { return !model().busy.get(); }, 5s));
    EXPECT_EQ(model().error.get(), texts::startFailed);
    EXPECT_TRUE(hostRunning()) << "the host is kept";
    EXPECT_GT(threadCount(), threadsBeforeStart) << "the reader still waits for the line";

    model().retry();
    EXPECT_TRUE(model().busy.get());
    EXPECT_EQ(model().error.get(), "");
    ASSERT_TRUE(spinUntil([&] { return !model().restartWaiting(); }, 10s));
    EXPECT_NE(rig->hostPid(), first);
    EXPECT_FALSE(processExists(first)) << "the old host was stopped and reaped";
    EXPECT_TRUE(model().busy.get());
    ASSERT_TRUE(spinUntil([&] { return !model().busy.get(); }, 5s));
    EXPECT_EQ(model().error.get(), texts::startFailed);
}

TEST_F(HostileHost, LogLineFirstIsAStartFailureThatRetryRestarts) {
    launch("log-line-first");
    const auto first = rig->hostPid();
    ASSERT_TRUE(spinUntil([&] { return model().error.get() == texts::startFailed; }, 10s));
    ASSERT_TRUE(hostRunning());

    model().retry();
    ASSERT_TRUE(spinUntil([&] { return !model().restartWaiting(); }, 10s));
    EXPECT_NE(rig->hostPid(), first);
    EXPECT_FALSE(processExists(first));
    EXPECT_EQ(rig->launcher->pids.size(), 2u);
    ASSERT_TRUE(spinUntil([&] { return model().error.get() == texts::startFailed; }, 10s));
    EXPECT_TRUE(hostRunning());
}

TEST_F(HostileHost, RenewOnAKeptAliveConnectionTheHostClosesIsSentOnce) {
    launch("close-on-post");
    ASSERT_TRUE(spinUntil([&] { return model().status.get().has_value(); }, 10s));
    ASSERT_TRUE(spinUntil([&] { return !model().requestInFlight(); }, 5s));
    model().refresh(true);
    ASSERT_TRUE(spinUntil([&] { return !model().requestInFlight(); }, 5s));
    EXPECT_EQ(model().error.get(), texts::waitingForHost) << "a transport failure";
    EXPECT_FALSE(model().status.get());
    spinFor(300ms);
    EXPECT_EQ(rig->hostNote(".posts"), "p") << "one click, one renewal";
    // The next poll opens a new connection and the host is online again.
    ASSERT_TRUE(spinUntil([&] { return model().status.get().has_value(); }, 10s));
    EXPECT_EQ(model().error.get(), "");
    EXPECT_EQ(rig->hostNote(".posts"), "p");
}

TEST_F(HostileHost, AnswerTrickledAByteASecondEndsOnTheWholeRequestLimit) {
    RigLimits limits;
    limits.requestLimitCap = 1500ms;
    launch(ModelRig::Options{HOSTILE_HOST_PATH, {{"HOSTILE_MODE", "trickle"}}, true}, limits);
    ASSERT_TRUE(spinUntil([&] { return model().controlPort().has_value(); }, 10s));
    ASSERT_TRUE(model().requestInFlight());
    // Never quiet for the 4 s inactivity limit, yet the request ends.
    ASSERT_TRUE(spinUntil([&] { return !model().requestInFlight(); }, 5s));
    EXPECT_EQ(model().error.get(), texts::waitingForHost);
    EXPECT_FALSE(model().status.get());
    const int before = requestsSeen();
    // A renewal now goes out rather than waiting behind the trickle.
    model().refresh(true);
    EXPECT_TRUE(model().requestInFlight());
    EXPECT_TRUE(spinUntil([&] { return requestsSeen() == before + 1; }, 3s));
    ASSERT_TRUE(spinUntil([&] { return !model().requestInFlight(); }, 5s));
    EXPECT_TRUE(hostRunning());
}

// --- a host that ignores the terminate signal --------------------------------------------------

TEST_F(HostileHost, StopDoesNotWaitForAHostThatIgnoresTerminate) {
    launch("ignore-term");
    ASSERT_TRUE(spinUntil([&] { return model().status.get().has_value(); }, 10s));
    model().stop();
    spinFor(1000ms);
    // Asked to stop, still running: the model keeps it recorded and shows no stop yet.
    EXPECT_TRUE(hostRunning());
    EXPECT_EQ(model().error.get(), "");
    EXPECT_FALSE(model().pollTimer()->isValid());
    EXPECT_EQ(model().idleAssertionId(), 0u);

    model().recordedProcess()->kill();
    ASSERT_TRUE(spinUntil([&] { return stoppedServiceShown(); }, 5s));
    expectStoppedService();
}

} // namespace
} // namespace oskeltra::reliability
