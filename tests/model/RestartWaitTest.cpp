// A restart asks the recorded host to end and carries on when its exit handler says it has:
// meanwhile the model is busy, further restarts join the one pending, and quitting works.

#include "tests/model/ModelFixture.h"

namespace oskeltra::modeltest {
namespace {

// Both invites are 75 characters long and differ in content, so the text written to a host shows
// which of the two reached it.
const std::string invite1 =
    "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcdefghijklmnopqrstuvwxyzABCDEFGHIJK";
const std::string invite2 = std::string(75, 'Z');

// Shared start for the waiting tests: each begins with a restart that has been asked for but
// cannot launch until the test lets the old host exit.
class RestartWait : public ModelTest {
protected:
    // A serving host that does not end on SIGTERM by itself; the restart is then waiting.
    std::shared_ptr<fakes::FakeChild> restartWaiting() {
        auto& m = make();
        auto old = serving(onlineBody);
        // Must be set before retry(): a host that ends on the terminate request is replaced within
        // that same call, and there would be no wait to test.
        old->exitsOnTerminate = false;
        m.retry();
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns the child.
        EXPECT_TRUE(m.restartWaiting());
        return old;
    }
};

TEST_F(RestartWait, IsBusyAndSendsNothingWhileTheOldHostEnds) {
    auto old = restartWaiting();
    auto& m = *model;
    // Counted after the restart began, so requests made while the host was still serving do not
    // matter. Emptying the log here does the same for the published changes.
    const auto sent = sentCount();
    taken();

    for (int i = 0; i < 4; ++i)
        tick();
    m.refresh(true);
    m.refresh(false);

    EXPECT_EQ(sentCount(), sent) << "nothing is asked of a host that is ending";
    EXPECT_EQ(taken(), Log{});
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.error.get(), "");
    EXPECT_EQ(m.status.get(), std::nullopt);
    // The ending host stays recorded although its status is already cleared; its exit is what lets
    // the restart go on.
    EXPECT_EQ(m.recordedProcess(), old);
    EXPECT_EQ(h.launcher->children.size(), 1u);
    EXPECT_EQ(old->killCount, 0);
}

TEST_F(RestartWait, FurtherRestartsBecomeTheOnePendingAndTheLatestInviteWins) {
    auto old = restartWaiting();
    auto& m = *model;
    // None of these five calls may ask the old host to end again or launch beside it. They only
    // change what the pending restart will carry: first no invite, then invite1, then invite2.
    m.retry();
    h.desktop->inviteAnswer = invite1;
    m.enterInvite();
    h.desktop->inviteAnswer = invite2;
    m.enterInvite();
    m.retry(); // a plain retry keeps the pending invite
    m.start();
    EXPECT_EQ(old->terminateCount, 1);
    EXPECT_EQ(h.launcher->children.size(), 1u);

    // The exit only queues the handler; the launch happens when the main queue runs.
    old->exit();
    h.mainQueue->runAll();

    ASSERT_EQ(h.launcher->children.size(), 2u) << "one launch for all the restarts";
    auto fresh = h.launcher->last();
    EXPECT_EQ(m.recordedProcess(), fresh);
    // The invite goes through the input pipe with a newline after it, while the arguments carry
    // just the flag. invite1 was replaced and is never written.
    EXPECT_EQ(fresh->input, invite2 + "\n");
    EXPECT_EQ(fresh->plan.arguments.back(), "--invite-stdin");
    EXPECT_FALSE(m.restartWaiting());
    // Twice the grace passes to show that nothing left over from the wait fires later, neither a
    // second launch nor a kill of the old host.
    h.timers->advance(LibraryModel::exitGrace * 2);
    h.mainQueue->runAll();
    EXPECT_EQ(h.launcher->children.size(), 2u);
    EXPECT_EQ(old->killCount, 0);
}

// One way the old host may behave during the grace, with the outcome expected for it.
struct GraceCase {
    const char* name;
    std::chrono::milliseconds exitsAfter; // zero: never by itself
    bool killed;
};

class RestartGrace : public RestartWait, public ::testing::WithParamInterface<GraceCase> {};

TEST_P(RestartGrace, KillsOnlyAHostThatOutlastsTheGrace) {
    const auto& c = GetParam();
    auto old = restartWaiting();
    auto& m = *model;
    // The cases are written in plain milliseconds, so the grace is pinned here: 29999 is only
    // "just before" while the grace is 30000.
    EXPECT_EQ(LibraryModel::exitGrace, 30000ms);

    if (c.exitsAfter > 0ms) {
        h.timers->advance(c.exitsAfter);
        EXPECT_EQ(old->killCount, 0);
        old->exit();
        h.mainQueue->runAll();
    }
    // A host that never ends is killed by this first advance, and its exit then leads to the
    // launch. For the one that ended at 10000 the clock now reaches 40000, past the old deadline,
    // and must not kill anything. The second advance gives a repeated kill the chance to show.
    h.timers->advance(LibraryModel::exitGrace);
    h.mainQueue->runAll();
    h.timers->advance(LibraryModel::exitGrace);
    h.mainQueue->runAll();

    EXPECT_EQ(old->killCount, c.killed ? 1 : 0);
    ASSERT_EQ(h.launcher->children.size(), 2u);
    EXPECT_EQ(m.recordedProcess(), h.launcher->last());
    EXPECT_TRUE(h.launcher->last()->isRunning());
    EXPECT_EQ(h.launcher->last()->killCount, 0) << "the grace ended with the old host";
}

INSTANTIATE_TEST_SUITE_P(Hosts, RestartGrace,
                         ::testing::Values(GraceCase{"EndsAfterTenSeconds", 10000ms, false},
                                           GraceCase{"EndsJustBeforeTheGrace", 29999ms, false},
                                           GraceCase{"NeverEndsByItself", 0ms, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The shell stops the model when it quits; a waiting restart must not start a host then.
TEST_F(RestartWait, QuittingDuringTheWaitStartsNothing) {
    auto old = restartWaiting();
    auto& m = *model;
    h.desktop->inviteAnswer = invite1;
    // The pending restart now carries an invite, so stopping has to drop that as well as the plain
    // restart.
    m.enterInvite();
    taken();

    m.stop();
    // The first request came from the restart, the second from stop().
    EXPECT_EQ(old->terminateCount, 2) << "asked once more, never waited for";
    EXPECT_EQ(taken(), Log{"invalidate"}) << "the poll timer, already invalid";

    // The exit handler still runs after stop(), but finds no restart to carry out: the host counts
    // as stopped and the launch count stays at one.
    old->exit();
    h.mainQueue->runAll();
    EXPECT_EQ(h.launcher->children.size(), 1u);
    EXPECT_EQ(m.recordedProcess(), nullptr);
    EXPECT_FALSE(m.busy.get());
    EXPECT_EQ(m.error.get(), texts::hostStopped);
    EXPECT_FALSE(m.restartWaiting());
}

TEST_F(RestartWait, TheOldHostsLateReadinessIsNotTakenIntoService) {
    auto& m = make();
    m.start();
    auto old = h.launcher->last();
    old->exitsOnTerminate = false;
    m.retry(); // running, not yet announced
    ASSERT_TRUE(m.restartWaiting());

    // The line is well formed and would normally bring the host into service. During the wait it
    // must yield no port, no request and no poll timer, or the model would talk to a host about to
    // end.
    old->stdoutSource->feed("{\"port\":5001}\n");
    h.background->runAll();
    h.mainQueue->runAll();
    EXPECT_EQ(m.controlPort(), std::nullopt);
    EXPECT_EQ(h.http->session->sent.size(), 0u);
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.pollTimer(), nullptr);

    // The ignored line must not have cancelled the restart either: the exit still launches a new
    // host.
    old->exit();
    h.mainQueue->runAll();
    EXPECT_EQ(m.recordedProcess(), h.launcher->last());
    EXPECT_NE(h.launcher->last(), old);
}

// The wait showed the host starting: a relaunch that cannot begin says why, not busy.
TEST_F(RestartWait, ARelaunchRefusedByTheLibraryLockEndsTheSpinner) {
    auto old = restartWaiting();
    auto& m = *model;
    // Changed only after the first host was launched, so the relaunch alone meets the held lock.
    h.libraryLock->answer = LibraryLock::Result::HeldElsewhere;
    taken();

    old->exit();
    h.mainQueue->runAll();

    // The status is published again although the wait had already cleared it. Busy goes false
    // last, when the error is already in place.
    EXPECT_EQ(taken(),
              (Log{statusWas(std::nullopt), errorWas(texts::libraryInUse), busyWas(false)}));
    EXPECT_EQ(h.launcher->children.size(), 1u);
    EXPECT_EQ(m.recordedProcess(), nullptr);
}

TEST_F(RestartWait, AFolderChosenDuringTheWaitIsTheNextHostsFolder) {
    auto old = restartWaiting();
    auto& m = *model;
    h.desktop->folderAnswer = "/Volumes/Other";
    m.pickFolder();
    // Choosing a folder joins the pending restart, so the old host is not asked a second time.
    EXPECT_EQ(old->terminateCount, 1);
    EXPECT_EQ(h.launcher->children.size(), 1u);

    old->exit();
    h.mainQueue->runAll();
    ASSERT_EQ(h.launcher->plans.size(), 2u);
    // The chosen folder gets the library's own directory appended, and plans[1] is the relaunch,
    // after the first host's plans[0].
    EXPECT_EQ(h.launcher->plans[1].arguments[2], "/Volumes/Other/Oskeltra");
    EXPECT_EQ(m.recordedProcess(), h.launcher->last());
}

} // namespace
} // namespace oskeltra::modeltest
