/*
 * Drives the entry of an invite while a host is already running, in a model with its own resource
 * directory and a bootstrap file. A well-formed invite must end the old host, start a new one with
 * an extra argument and hand it the trimmed text on standard input; a malformed one must change
 * nothing. The tests compare the recorded process before and after, and look at the system's
 * process list to see what was really launched. The desktop fake's answer has to be set before
 * `enterInvite` is called.
 */
#include "EventLoopWait.h"
#include "LiveModelTest.h"
#include "ProcFs.h"
#include "model/Texts.h"

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace oskeltra::integration {
namespace {

namespace fs = std::filesystem;

// 75 characters from the whole allowed set, both cases.
std::string wellFormedInvite() {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    std::string invite;
    // The step of 7 shares no factor with the 64 characters, so the first 64 rounds use each
    // character once and the last 11 repeat the start: index 0 gives A, index 1 gives H, and index
    // 64 gives 448 % 64 = 0, A again.
    for (std::size_t i = 0; i < 75; ++i)
        invite += alphabet[(i * 7) % alphabet.size()];
    return invite;
}

// The tests compare the whole list, so order counts. `--invite-stdin` has to stay last: the first
// test drops it with `pop_back` to get the arguments of a launch without an invite.
std::vector<std::string> remoteArguments(LiveModel& live) {
    return {live.resourceDirectory() + "/Tavrin/Tavrin",
            "--desktop-control",
            "--data",
            live.root,
            "--port",
            "0",
            "--bind",
            "127.0.0.1",
            "--device-name",
            "Anna 的 电脑",
            "--bootstrap-file",
            live.bootstrapPath(),
            "--invite-stdin"};
}

using Invite = LiveModelTest;

TEST_F(Invite, RemoteHostComesOnlineOnceItHasReadTheTrimmedInvite) {
    auto& live = make(LiveModel::Options::own(LiveModel::Host::Tavrin, true));
    ASSERT_TRUE(live.startServing()) << live->error.get();
    EXPECT_TRUE(live->status.get()->remote);
    EXPECT_FALSE(live->status.get()->online);
    auto firstArguments = remoteArguments(live);
    firstArguments.pop_back();
    EXPECT_EQ(commandLine(live.hostPid()), firstArguments);

    // Kept to tell the new process from this one, and to ask the old one whether it still runs
    // after the model has let go of it.
    const auto old = live->recordedProcess();
    const auto invite = wellFormedInvite();
    live.desktop->inviteAnswer = "  " + invite + "\n";
    live->enterInvite();

    // The old host is ending; the window shows the service starting meanwhile.
    EXPECT_TRUE(live->busy.get());
    EXPECT_EQ(live->error.get(), "");
    // Neither the status nor the port of the old host may remain visible, since both would
    // describe a service that is going away.
    EXPECT_FALSE(live->status.get());
    EXPECT_FALSE(live->controlPort());
    ASSERT_TRUE(waitUntil([&] { return live->recordedProcess() != old; }, 5s));
    EXPECT_FALSE(old->isRunning());
    const auto fresh = live->recordedProcess();
    // A null process would differ from `old` as well, so this shows that the wait ended with a
    // replacement and not merely with the old host gone.
    ASSERT_TRUE(fresh);
    EXPECT_EQ(commandLineOnceStarted(fresh->processIdentifier(), 2s), remoteArguments(live));
    // The invite is a secret that travels through standard input. The search uses the trimmed
    // text, which is also part of the padded form, so either one would be found.
    EXPECT_EQ(commandLinesContaining(invite), std::vector<pid_t>{});

    // Tavrin goes online in remote mode only after a well-formed invite line: untrimmed
    // text or anything else before the line feed would keep it offline.
    ASSERT_TRUE(waitUntil([&] { return live->status.get() && live->status.get()->online; }, 10s))
        << (live->status.get() ? live->status.get()->message : live->error.get());
    EXPECT_TRUE(live->status.get()->remote);
    EXPECT_FALSE(live->status.get()->pairing.empty());
    // The old host's exit reached the model after the relaunch and changed nothing.
    spinFor(300ms);
    EXPECT_EQ(live->recordedProcess(), fresh);
    EXPECT_EQ(live->error.get(), "");
    EXPECT_NE(live->idleAssertionId(), 0u);
    // One lock and not two: the restart must not leave the first host's lock held beside the new
    // one.
    EXPECT_EQ(live.inhibitor->held.size(), 1u);
}

// A host that needs ten seconds to close its library: the loop runs on meanwhile, the
// new host starts only once the old one has left by itself, and the invite reaches it.
TEST_F(Invite, RestartWaitsForASlowHostWithoutHoldingTheLoop) {
    auto& live = make(LiveModel::Options::own(LiveModel::Host::StandIn, true, "slow-term"));
    ASSERT_TRUE(live.startServing()) << live->error.get();
    const auto old = live->recordedProcess();
    const auto oldPid = old->processIdentifier();

    int ticks = 0;
    bool overlapped = false;
    // The beat does two jobs: its count shows that the loop kept turning, and each tick looks for
    // a second launch while the old pid still exists.
    QTimer beat;
    beat.setInterval(100);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        ++ticks;
        if (live.launcher->launched().size() > 1 && processExists(oldPid))
            overlapped = true;
    });
    beat.start();

    const auto invite = wellFormedInvite();
    live.desktop->inviteAnswer = "\t" + invite + " \r\n";
    const auto began = std::chrono::steady_clock::now();
    live->enterInvite();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "the call does not wait";
    EXPECT_TRUE(live->busy.get());
    EXPECT_EQ(live->error.get(), "");

    // The limit is longer than the 20 s bound below, so a restart that is somewhat late fails
    // there, on the measured time.
    ASSERT_TRUE(waitUntil([&] { return live->recordedProcess() != old; }, 25s));
    const auto waited = std::chrono::steady_clock::now() - began;
    // Stopped before the later waits run the loop again, so `ticks` covers this wait alone.
    beat.stop();
    EXPECT_GE(waited, 9s) << "the new host came before the old one had ended";
    EXPECT_LT(waited, 20s);
    // Ten seconds at 100 ms would give about 100 ticks; 45 leaves room for a loaded machine but
    // not for a loop that was blocked for most of the wait.
    EXPECT_GE(ticks, 45) << "the loop stood still during the wait";
    EXPECT_FALSE(overlapped) << "two hosts ran at once";
    EXPECT_EQ(fileText(live.standInFile("term", oldPid)), "T") << "asked to terminate once";
    EXPECT_TRUE(fs::exists(live.standInFile("ended", oldPid))) << "killed instead of let end";
    EXPECT_FALSE(processExists(oldPid));

    const auto fresh = live->recordedProcess();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(commandLineOnceStarted(fresh->processIdentifier(), 2s), remoteArguments(live));
    ASSERT_TRUE(waitUntil([&] { return live.serving(); }, 10s)) << live->error.get();
    // The answer was a tab, the invite, a space, a carriage return and a line feed. What arrives
    // is the invite and exactly one line feed.
    EXPECT_EQ(fileText(live.standInFile("stdin", fresh->processIdentifier())), invite + "\n");
    // The text holds the new host's pid, so this status cannot be a leftover from the old one.
    EXPECT_EQ(live->status.get()->pairing,
              "stand-in-" + std::to_string(fresh->processIdentifier()) + "-0");
    EXPECT_EQ(live->error.get(), "");
}

TEST_F(Invite, MalformedInviteLeavesTheRunningHostAlone) {
    auto& live = make(LiveModel::Options::own(LiveModel::Host::Tavrin, true));
    ASSERT_TRUE(live.startServing()) << live->error.get();
    const auto host = live->recordedProcess();

    // One character short: 74 instead of 75, all of them from the allowed set, so the length alone
    // makes it malformed.
    live.desktop->inviteAnswer = wellFormedInvite().substr(1);
    live->enterInvite();
    // The complaint goes to the dialog, once; the model's own error text stays empty because the
    // service is unaffected.
    EXPECT_EQ(live.desktop->inviteErrors, (std::vector<std::string>{texts::inviteMalformed}));
    EXPECT_EQ(live->error.get(), "");
    EXPECT_EQ(live->recordedProcess(), host);
    // Gives a restart that was only queued the time to show itself before the host and the launch
    // count are checked.
    spinFor(300ms);
    EXPECT_TRUE(host->isRunning());
    EXPECT_EQ(live.launcher->launched().size(), 1u);
}

} // namespace
} // namespace oskeltra::integration
