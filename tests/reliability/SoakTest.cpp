// Many short real runs against the real Tavrin: what the process holds at the end must be
// what it held at the start, give or take a small fixed allowance. Nothing here is timed.
// OSKELTRA_SOAK_CYCLES and OSKELTRA_SOAK_REQUESTS shrink the runs for a quick look.

#include "model/Texts.h"
#include "tests/reliability/ModelRig.h"
#include "tests/reliability/ProcessCensus.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace oskeltra::reliability {
namespace {

using namespace std::chrono_literals;

// Allocator arenas and Qt's caches settle at some size; a leak grows without bound.
constexpr long residentAllowanceKb = 8 * 1024;
constexpr int warmUpRounds = 20;

int fromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

ModelRig::Options tavrin() {
    // The local set-up, but with the phone listener on loopback and a port of its own.
    return {TAVRIN_PATH, {{"TAVRIN_PHONE_BIND", "127.0.0.1"}, {"TAVRIN_PHONE_PORT", "0"}}, false};
}

void expectNoGrowth(const Census& start, const Census& end) {
    EXPECT_EQ(end.descriptors, start.descriptors) << "descriptors now:\n" << describeDescriptors();
    EXPECT_EQ(end.threads, start.threads) << "threads";
    EXPECT_EQ(end.children.size(), start.children.size()) << "child processes";
    EXPECT_LE(end.residentKb - start.residentKb, residentAllowanceKb)
        << "resident memory: " << start.residentKb << " kB at the start, " << end.residentKb
        << " kB at the end";
}

// Threads and descriptors of ended hosts go a moment after the exit handler has run.
Census settled(const Census& start) {
    spinUntil(
        [&] {
            return threadCount() == start.threads && openDescriptorCount() == start.descriptors &&
                   childrenOfThisProcess().size() == start.children.size();
        },
        5s);
    return Census::now();
}

TEST(Soak, LaunchAndExitCyclesLeaveNothingBehind) {
    const int cycles = fromEnvironment("OSKELTRA_SOAK_CYCLES", 1000);
    ModelRig rig(tavrin());
    auto& model = *rig.model;
    int failures = 0;

    auto cycle = [&] {
        model.start();
        const bool ready =
            spinUntil([&] { return !model.busy.get() && model.controlPort().has_value(); }, 10s);
        model.stop();
        const bool stopped = spinUntil(
            [&] { return !model.recordedProcess() && model.error.get() == texts::hostStopped; },
            10s);
        if (!ready || !stopped)
            ++failures;
        return ready && stopped;
    };

    for (int i = 0; i < warmUpRounds; ++i)
        ASSERT_TRUE(cycle()) << "warm-up cycle " << i << ", error: " << model.error.get();
    spinUntil([&] { return !model.requestInFlight(); }, 10s);
    const Census start = settled(Census::now());

    for (int i = 0; i < cycles && failures == 0; ++i)
        cycle();
    EXPECT_EQ(failures, 0) << "a cycle did not reach readiness or the stopped state";
    spinUntil([&] { return !model.requestInFlight(); }, 10s);
    expectNoGrowth(start, settled(start));
    EXPECT_EQ(rig.launcher->pids.size(), static_cast<std::size_t>(warmUpRounds + cycles));
    EXPECT_TRUE(rig.shutDown());
}

TEST(Soak, BackToBackStatusRequestsLeaveNothingBehind) {
    const int requests = fromEnvironment("OSKELTRA_SOAK_REQUESTS", 10000);
    ModelRig rig(tavrin());
    auto& model = *rig.model;
    model.start();
    ASSERT_TRUE(spinUntil([&] { return model.status.get().has_value(); }, 10s))
        << "error: " << model.error.get();

    // An answer like the one before publishes nothing: count the requests that ended.
    int answered = 0;
    int waiting = 0;
    auto errorWatch = model.error.subscribe([&](const std::string& e) {
        if (e == texts::waitingForHost)
            ++waiting;
    });
    auto request = [&] {
        // The poll timer may have one on its way; each of ours follows the one before it.
        spinUntil([&] { return !model.requestInFlight(); }, 10s);
        model.refresh(false);
        if (spinUntil([&] { return !model.requestInFlight(); }, 10s))
            ++answered;
    };

    for (int i = 0; i < warmUpRounds; ++i)
        request();
    const Census start = Census::now();
    const int answeredBefore = answered;

    for (int i = 0; i < requests && waiting == 0; ++i)
        request();
    EXPECT_EQ(waiting, 0) << "a request failed";
    EXPECT_GE(answered - answeredBefore, requests);
    EXPECT_TRUE(model.status.get() && model.status.get()->online);
    expectNoGrowth(start, Census::now());
    EXPECT_TRUE(rig.shutDown());
}

} // namespace
} // namespace oskeltra::reliability
