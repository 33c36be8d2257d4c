#include "EventLoopWait.h"
#include "LiveModelTest.h"
#include "ProcFs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <utility>

namespace oskeltra::integration {
namespace {

namespace fs = std::filesystem;

using Polling = LiveModelTest;

TEST_F(Polling, ModelAsksForThreeSecondTicksAndEveryTickSendsOneRequest) {
    // The Qt timers run ten times faster here; the interval asked for is what is checked.
    auto& live = make(LiveModel::Options::buildTree(10));
    // Counts only updates that carry a status, so a change to empty adds nothing.
    int assignments = 0;
    auto counting =
        live->status.subscribe([&](const auto& status) { assignments += status ? 1 : 0; });
    ASSERT_TRUE(live.startServing()) << live->error.get();
    // The list has one entry, so this also shows that a single timer was asked for up to here.
    EXPECT_EQ(live.timers->intervals, std::vector<std::chrono::milliseconds>{3000ms});

    const auto& record = *live.http->record;
    // Sped up tenfold, a tick comes every 300 ms, so four answers need about a second and fit well
    // within the limit.
    ASSERT_TRUE(waitUntil([&] { return record.answered >= 4; }, 5s)) << record.answered;
    EXPECT_EQ(record.mostInFlight, 1);
    EXPECT_EQ(assignments, 1) << "the same answer again publishes nothing";
    const std::string url =
        "http://127.0.0.1:" + std::to_string(*live->controlPort()) + "/desktop/status";
    for (const auto& request : record.sent) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.url, url);
        const std::vector<std::pair<std::string, std::string>> headers{
            {"Authorization", "Bearer " + live->controlToken()}};
        EXPECT_EQ(request.headers, headers);
    }
    EXPECT_EQ(live->error.get(), "");

    // Stopping ends the ticks: nothing more goes out.
    live->stop();
    ASSERT_TRUE(waitUntil([&] { return !live->recordedProcess(); }, 3s));
    // Read only after the exit has reached the model, since a tick before that may still send a
    // request.
    const auto sent = record.sent.size();
    // Longer than two ticks of 300 ms, so a timer that was still running would have sent
    // something.
    spinFor(700ms);
    EXPECT_EQ(record.sent.size(), sent);
}

// GETs answered 2.5 s late: renewals pressed meanwhile reach the host as one POST, after
// the GET has been answered.
TEST_F(Polling, RenewsPressedDuringASlowAnswerBecomeOnePostAfterIt) {
    auto& live = make(LiveModel::Options::own(LiveModel::Host::StandIn, false, "slow-get"));
    ASSERT_TRUE(live.startServing()) << live->error.get();
    // The renewals have to fall into an open GET. This one is the next poll, which comes after 3 s
    // at normal speed.
    ASSERT_TRUE(waitUntil([&] { return live->requestInFlight(); }, 5s)) << "no next poll";
    // Five rounds of 200 ms take about 1 s of the 2.5 s the answer needs. With the call after the
    // loop that makes six renewals for one POST.
    for (int i = 0; i < 5; ++i) {
        live->refresh(true);
        spinFor(200ms);
    }
    live->refresh(true);

    const auto& record = *live.http->record;
    const auto posts = [&] {
        return std::count_if(record.sent.begin(), record.sent.end(),
                             [](const HttpRequest& r) { return r.method == "POST"; });
    };
    // The POST is counted when sent, so the wait also needs the count in flight to drop to 0,
    // which means it was answered.
    ASSERT_TRUE(waitUntil([&] { return posts() == 1 && record.inFlight == 0; }, 10s));
    spinFor(300ms);
    EXPECT_EQ(posts(), 1);
    EXPECT_EQ(record.mostInFlight, 1);

    const auto seen = fileText(live.standInFile("requests", live.hostPid()));
    const auto post = seen.find('P');
    ASSERT_NE(post, std::string::npos) << seen;
    EXPECT_EQ(seen.find('P', post + 1), std::string::npos) << seen;
    const auto before = seen.substr(0, post);
    // Each G before the P needs its g, the sign that the GET was answered: `GgGgP` passes, while
    // `GgGP` has two G and one g and fails.
    EXPECT_EQ(std::count(before.begin(), before.end(), 'G'),
              std::count(before.begin(), before.end(), 'g'))
        << "the POST overlapped a GET: " << seen;
    ASSERT_TRUE(live->status.get());
    // The number at the end is 0 before a renewal, so 1 shows that six presses renewed the code
    // once.
    EXPECT_EQ(live->status.get()->pairing, "stand-in-" + std::to_string(live.hostPid()) + "-1");
}

// Restores the environment variables a test changes.
class ScopedEnvironment {
public:
    void set(const char* name, const char* value) {
        // Must come before the change, or the value saved would be the new one.
        remember(name);
        ::setenv(name, value, 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        // Restores in the order of saving, so change each name once per object: with two entries
        // for a name, the later one would win.
        for (auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void remember(const char* name) {
        const char* value = std::getenv(name);
        // Copied into a string because the pointer from `getenv` may not survive the change that
        // follows. An empty optional means the variable was not set, which differs from set but
        // empty.
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// 127.0.0.1:9 is the discard port; nothing listens there, so a client using it fails. Qt on
// its own leaves loopback unproxied; a client such as libcurl would follow these.
void pointProxiesAtADeadAddress(ScopedEnvironment& environment) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        environment.set(name, "http://127.0.0.1:9");
    // An exception for loopback would let a client go around the dead proxy, and the test would
    // then pass without showing anything.
    for (const char* name : {"no_proxy", "NO_PROXY"})
        environment.unset(name);
}

using Proxy = LiveModelTest;

TEST_F(Proxy, DeadProxyInTheEnvironmentDoesNotStopThePoll) {
    ScopedEnvironment environment;
    // Done before the model and its host exist, so both start with these variables in place.
    pointProxiesAtADeadAddress(environment);
    auto& live = make();
    ASSERT_TRUE(live.startServing()) << live->error.get();
    EXPECT_EQ(live->error.get(), "");
    EXPECT_TRUE(live->status.get()->online);
}

using Readiness = LiveModelTest;

TEST_F(Readiness, OutputAfterTheFirstLineIsDrainedSoTheHostNeverBlocks) {
    auto& live = make(LiveModel::Options::own(LiveModel::Host::StandIn, false, "flood"));
    ASSERT_TRUE(live.startServing()) << live->error.get();
    const auto host = live->recordedProcess();
    const auto flooded = live.standInFile("flood", host->processIdentifier());

    // 100 KB is more than a pipe holds: the stand-in's write finishes only if it is drained.
    EXPECT_TRUE(waitUntil([&] { return fs::exists(flooded); }, 5s))
        << "nothing read past the readiness line";
    // The file shows that the write finished; the host must also have gone on serving afterwards,
    // without an error in the model.
    EXPECT_TRUE(host->isRunning());
    EXPECT_EQ(live->error.get(), "");
    EXPECT_TRUE(live->status.get() && live->status.get()->online);
}

} // namespace
} // namespace oskeltra::integration
