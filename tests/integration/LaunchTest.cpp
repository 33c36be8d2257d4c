/*
 * Starts a host through the model and checks the launch from outside: the arguments and
 * environment of the running process, the control endpoint asked by a separate HTTP client, and
 * the state left behind once the host has ended. Most tests first bring the model to a served
 * status with `startServing`, since the port, token and pid they use belong to a running host.
 * Changes in the model arrive through the Qt loop, so the tests run it with `waitUntil` before
 * looking at results that come later.
 */
#include "EventLoopWait.h"
#include "LiveModelTest.h"
#include "ProcFs.h"
#include "model/Texts.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace oskeltra::integration {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Follows symbolic links, so two routes to one file compare equal. A path that cannot be resolved
// gives an empty string instead of an exception.
std::string canonical(const std::string& path) {
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    return error ? std::string() : resolved.string();
}

// A client apart from the model's session, so these requests do not appear in the counting record.
// The call blocks without running the Qt loop, with limits of 5 seconds each for connecting and
// reading; the result converts to false when no answer came.
httplib::Result getStatus(std::int64_t port, const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", static_cast<int>(port));
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    return client.Get("/desktop/status", headers);
}

httplib::Headers bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

using Launch = LiveModelTest;

TEST_F(Launch, BuildTreeExecutableFindsTheBuildTreesTavrinInLocalMode) {
    auto& live = make();
    const auto resources = live.system->resourceDirectory();
    ASSERT_TRUE(resources);
    EXPECT_EQ(*resources, canonical(LIBEXEC_DIR));
    // Compared after resolving, since the entry in the resource directory may be a link to the
    // built program.
    EXPECT_EQ(canonical(*resources + "/Tavrin/Tavrin"), canonical(TAVRIN_PATH));
    // Something at this path would switch every local-mode test to the remote set-up.
    EXPECT_FALSE(fs::exists(fs::symlink_status(*resources + "/bootstrap.json")));
}

TEST_F(Launch, ReadinessLineGivesThePortAndTheFirstStatusArrives) {
    auto& live = make();
    live->start();
    // No loop has run since `start` returned, so these checks see the state between the launch and
    // the first status.
    EXPECT_TRUE(live->busy.get());
    EXPECT_EQ(live->error.get(), "");
    ASSERT_TRUE(live->recordedProcess());

    ASSERT_TRUE(waitUntil([&] { return live.serving(); }, 10s)) << live->error.get();
    ASSERT_TRUE(live->controlPort());
    EXPECT_GT(*live->controlPort(), 0);
    EXPECT_LT(*live->controlPort(), 65536);
    EXPECT_FALSE(live->busy.get());
    EXPECT_EQ(live->error.get(), "");

    const auto& status = *live->status.get();
    EXPECT_TRUE(status.online) << status.message;
    EXPECT_FALSE(status.remote);
    EXPECT_FALSE(status.pairing.empty());
    // The folder is reported below the library root, whose name has a space and non-ASCII
    // characters; equality shows that the path came through the argument and the JSON unharmed.
    EXPECT_EQ(status.folder, live.root + "/原片");
    EXPECT_TRUE(fs::path(status.folder).is_absolute());
    EXPECT_TRUE(fs::is_directory(status.folder));

    EXPECT_NE(live->idleAssertionId(), 0u);
    // The id the model remembers must be one that is really held, not just any number other than
    // zero.
    EXPECT_EQ(live.inhibitor->held.count(live->idleAssertionId()), 1u);
    ASSERT_TRUE(live->pollTimer());
    EXPECT_TRUE(live->pollTimer()->isValid());
}

TEST_F(Launch, ControlEndpointAnswersTheModelsTokenAndRefusesOthers) {
    auto& live = make();
    ASSERT_TRUE(live.startServing()) << live->error.get();
    const auto port = *live->controlPort();

    auto answer = getStatus(port, bearer(live->controlToken()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // With `false` as the last argument a malformed body gives a discarded value instead of an
    // exception, and the `is_object` check then reports it with the text.
    const auto body = json::parse(answer->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << answer->body;
    EXPECT_TRUE(body["online"].is_boolean());
    EXPECT_TRUE(body["message"].is_string());
    EXPECT_TRUE(body["pairing"].is_string());
    EXPECT_TRUE(body["folder"].is_string());
    EXPECT_TRUE(body["remote"].is_boolean());
    // The same body decoded again must equal what the model published, which ties the model's
    // status to the host's actual answer.
    EXPECT_EQ(HostStatus::decode(answer->body), live->status.get());

    std::string other = live->controlToken();
    // Changes the last character only: a token ending in A now ends in B, and one ending in 3 ends
    // in A. The length stays the same and the result always differs from the real token.
    other.back() = other.back() == 'A' ? 'B' : 'A';
    // In order: no header, a wrong token, an empty token, and the right token without the `Bearer`
    // scheme.
    const httplib::Headers refused[] = {
        {}, bearer(other), bearer(""), {{"Authorization", live->controlToken()}}};
    for (const auto& headers : refused) {
        auto refusal = getStatus(port, headers);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, 401);
    }
}

TEST_F(Launch, RenewingGivesTheModelANewPairingString) {
    auto& live = make();
    ASSERT_TRUE(live.startServing()) << live->error.get();
    // A renewal asked for during a poll is held back until the poll is answered, so the count
    // taken below would not rise at once. The model has to be idle first.
    ASSERT_TRUE(waitUntil([&] { return !live->requestInFlight(); }, 5s));
    const auto before = live->status.get()->pairing;
    const auto sent = live.http->record->sent.size();

    live->refresh(true);
    // Checked without running the loop: an idle model sends the renewal within the call, and
    // exactly one request.
    ASSERT_EQ(live.http->record->sent.size(), sent + 1);
    EXPECT_EQ(live.http->record->sent.back().method, "POST");
    ASSERT_TRUE(waitUntil([&] { return !live->requestInFlight(); }, 5s));

    ASSERT_TRUE(live->status.get());
    const auto after = live->status.get()->pairing;
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);
    // The host keeps the new code: a plain status request reports it too.
    auto answer = getStatus(*live->controlPort(), bearer(live->controlToken()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(answer->body, nullptr, false).value("pairing", ""), after);
}

TEST_F(Launch, ArgumentsAreThePlansAndTheTokenTravelsOnlyInTheEnvironment) {
    auto& live = make();
    ASSERT_TRUE(live.startServing()) << live->error.get();
    const auto pid = live.hostPid();
    const auto& token = live->controlToken();
    // Checked before the token is searched for, so that the search below looks for a full token;
    // an empty one would prove nothing.
    ASSERT_EQ(token.size(), 64u);

    // Local mode has a fixed port and listens on all interfaces, while the remote arguments ask
    // for port 0 on loopback. There is no bootstrap or invite argument here.
    const std::vector<std::string> expected{canonical(LIBEXEC_DIR) + "/Tavrin/Tavrin",
                                            "--desktop-control",
                                            "--data",
                                            live.root,
                                            "--port",
                                            "8732",
                                            "--bind",
                                            "0.0.0.0",
                                            "--device-name",
                                            "Anna 的 电脑"};
    EXPECT_EQ(commandLine(pid), expected);
    EXPECT_EQ(commandLinesContaining(token), std::vector<pid_t>{});

    // The helper returns a list of values, so equality with one entry also shows that the variable
    // is not present twice.
    EXPECT_EQ(environmentValues(pid, "PHOTO_CONTROL_PARENT"),
              std::vector<std::string>{std::to_string(::getpid())});
    // Our own environment goes along.
    EXPECT_EQ(environmentValues(pid, "TAVRIN_PHONE_BIND"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(environmentValues(pid, "HOME"), std::vector<std::string>{std::getenv("HOME")});
}

// The stand-in keeps its environment as it was given, so the token can be read there.
TEST_F(Launch, EnvironmentCarriesTheNewTokenAndOurPidInPlaceOfInheritedOnes) {
    ::setenv("PHOTO_CONTROL_TOKEN", "INHERITED", 1);
    ::setenv("PHOTO_CONTROL_PARENT", "1", 1);
    auto& live = make(LiveModel::Options::own(LiveModel::Host::StandIn, false));
    // The result is kept instead of asserted here: a failing assertion would leave the test before
    // the two variables are removed, and later tests would inherit them.
    const bool serving = live.startServing();
    ::unsetenv("PHOTO_CONTROL_TOKEN");
    ::unsetenv("PHOTO_CONTROL_PARENT");
    ASSERT_TRUE(serving) << live->error.get();

    const auto pid = live.hostPid();
    // Exactly one value, the new one: INHERITED must be replaced, not left in the environment
    // beside it.
    EXPECT_EQ(environmentValues(pid, "PHOTO_CONTROL_TOKEN"),
              std::vector<std::string>{live->controlToken()});
    EXPECT_EQ(environmentValues(pid, "PHOTO_CONTROL_PARENT"),
              std::vector<std::string>{std::to_string(::getpid())});
    EXPECT_EQ(commandLinesContaining(live->controlToken()), std::vector<pid_t>{});
    // The stand-in answered with the token it was given.
    EXPECT_EQ(live->status.get()->pairing, "stand-in-" + std::to_string(pid) + "-0");
}

using Stop = LiveModelTest;

// Expects that the exit has already reached the model, as it does not run the loop itself. The
// failing `ASSERT_TRUE` leaves only this helper, so the calling test continues after it.
void expectStopped(LiveModel& live) {
    EXPECT_FALSE(live->recordedProcess());
    EXPECT_FALSE(live->controlPort());
    EXPECT_FALSE(live->status.get());
    EXPECT_FALSE(live->busy.get());
    // The same text is expected whether the stop was asked for or the host was killed.
    EXPECT_EQ(live->error.get(), texts::hostStopped);
    EXPECT_EQ(live->idleAssertionId(), 0u);
    EXPECT_TRUE(live.inhibitor->held.empty());
    // The timer object is still there after the stop but is no longer valid, hence the two
    // separate checks.
    ASSERT_TRUE(live->pollTimer());
    EXPECT_FALSE(live->pollTimer()->isValid());
    EXPECT_FALSE(live->requestInFlight());
}

TEST_F(Stop, TerminateEndsTheHostAndTheModelShowsTheStoppedService) {
    auto& live = make();
    ASSERT_TRUE(live.startServing()) << live->error.get();
    // Held here because the model drops its recorded process on exit, while the test still has to
    // wait on it.
    const auto host = live->recordedProcess();
    const auto pid = host->processIdentifier();

    live->stop();
    EXPECT_TRUE(host->waitUntilExit(1s)) << "the host outlived SIGTERM by a second";
    // The process may be gone before the model knows: its exit handler posts to the main queue,
    // which needs the loop to run.
    ASSERT_TRUE(waitUntil([&] { return !live->recordedProcess(); }, 2s));
    expectStopped(live);
    EXPECT_TRUE(waitUntil([&] { return !processExists(pid); }, 2s)) << "left a zombie";
}

TEST_F(Stop, HostKilledWithARequestInFlightLeavesTheStoppedService) {
    auto& live = make();
    ASSERT_TRUE(live.startServing()) << live->error.get();
    // Lets any earlier request finish, so that the one in flight at the kill is the one sent by
    // the next `refresh`.
    ASSERT_TRUE(waitUntil([&] { return !live->requestInFlight(); }, 5s));
    const auto pid = live.hostPid();

    live->refresh(false);
    ASSERT_TRUE(live->requestInFlight());
    // Not reaped yet, so the pid is still the host's.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The exit and the failed request reach the model separately and in either order, so the wait
    // covers both.
    ASSERT_TRUE(
        waitUntil([&] { return !live->recordedProcess() && !live->requestInFlight(); }, 5s));
    expectStopped(live);

    // With no port left, nothing more goes out.
    const auto sent = live.http->record->sent.size();
    // Both kinds are tried, the plain status request and the renewal, because neither may go out
    // or be marked as in flight without a port.
    live->refresh(false);
    live->refresh(true);
    EXPECT_EQ(live.http->record->sent.size(), sent);
    EXPECT_FALSE(live->requestInFlight());
}

} // namespace
} // namespace oskeltra::integration
