// Invite entry: the alert, the invite's form, and the restart with the invite.

#include "model/Invite.h"

#include "tests/model/ModelFixture.h"

namespace oskeltra::modeltest {
namespace {

// Checks the path of a typed invite from the dialog to the host: acceptInvite trims and validates
// it, a refusal stays inside the dialog, and an accepted invite replaces the running host with one
// that reads it from standard input. One table of typed texts feeds both the pure check and the
// full entry, so the two cannot drift apart. The restart tests then follow the old host's end,
// including exits that are slow, already past or handled late. This sample is 75 characters long:
// 26 + 10 + 2 + 26 + 11.
const std::string good75 =
    "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcdefghijklmnopqrstuvwxyzABCDEFGHIJK";

// Replaces one byte of the sample, so an ASCII replacement keeps the length at 75 and leaves the
// character as the sole reason to refuse. A two-byte é makes it 76 bytes though still 75
// characters.
std::string with(std::size_t at, const std::string& replacement) {
    std::string s = good75;
    s.replace(at, 1, replacement);
    return s;
}

TEST_F(ModelTest, InviteAlertHasExactlyTheseTexts) {
    auto& m = make();
    m.enterInvite();
    ASSERT_EQ(h.desktop->inviteAlerts.size(), 1u);
    const auto& a = h.desktop->inviteAlerts[0];
    EXPECT_EQ(a.messageText, "输入外网试用邀请");
    EXPECT_EQ(a.informativeText, "首次接入需要使用单独收到的一次性邀请。");
    EXPECT_EQ(a.confirmButton, "连接");
    EXPECT_EQ(a.cancelButton, "取消");
    EXPECT_EQ(a.fieldWidth, 320);
    EXPECT_EQ(a.fieldHeight, 24);
}

// Cancelling must not touch the shown error either: emptying it when the dialog opens would lose a
// message that still applies.
TEST_F(ModelTest, CancelledInviteChangesNothingAndKeepsTheShownError) {
    auto& m = make();
    auto child = serving(onlineBody);
    // Puts a text in place beforehand, because an error that is already empty could not show
    // whether it had been emptied.
    m.error = std::string(texts::inviteMalformed);
    taken();
    h.desktop->inviteAnswer = std::nullopt;
    m.enterInvite();
    EXPECT_EQ(taken(), Log{"inviteAlert"});
    EXPECT_EQ(m.error.get(), texts::inviteMalformed);
    EXPECT_EQ(child->terminateCount, 0);
    EXPECT_EQ(m.recordedProcess(), child);
    EXPECT_EQ(m.controlPort(), 5001);
    EXPECT_EQ(m.status.get(), onlineStatus);
    EXPECT_EQ(h.launcher->plans.size(), 1u);
}

// ---- the invite's form ----

struct FormCase {
    // Also used as the generated test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::string typed;
    std::optional<std::string> invite; // what the host receives, if accepted
};

// Whitespace at either end is removed, including the multi-byte Unicode kinds, and what remains
// must be 75 characters from A-Z, a-z, 0-9, _ and -. Trimming comes before counting: 74 characters
// plus four spaces still count as 74. Case is kept as typed. The case of 73 characters plus a
// two-byte é reaches 75 bytes, so a byte count alone cannot accept an invite.
const std::vector<FormCase> formCases = {
    {"Exact", good75, good75},
    {"LeadingAndTrailingSpaces", "   " + good75 + "  ", good75},
    {"Tabs", "\t" + good75 + "\t\t", good75},
    {"LineFeed", good75 + "\n", good75},
    {"CarriageReturnLineFeed", "\r\n" + good75 + "\r\n", good75},
    {"VerticalTabAndFormFeed", "\v\f" + good75 + "\f\v", good75},
    {"NextLine", "\xC2\x85" + good75 + "\xC2\x85", good75},
    {"NoBreakSpace", "\xC2\xA0" + good75 + "\xC2\xA0", good75},
    {"IdeographicSpace", "\xE3\x80\x80" + good75 + "\xE3\x80\x80", good75},
    {"EmSpace", "\xE2\x80\x83" + good75, good75},
    {"LineSeparator", good75 + "\xE2\x80\xA8", good75},
    {"ParagraphSeparator", "\xE2\x80\xA9" + good75, good75},
    {"MixedWhitespace", " \t\r\n\xE3\x80\x80" + good75 + "\xC2\xA0\n \t", good75},
    {"AllUpperCaseKept", std::string(75, 'Q'), std::string(75, 'Q')},
    {"AllLowerCaseKept", std::string(75, 'q'), std::string(75, 'q')},
    {"UnderscoresAndHyphens", std::string(40, '_') + std::string(35, '-'),
     std::string(40, '_') + std::string(35, '-')},
    {"Length74", good75.substr(0, 74), std::nullopt},
    {"Length76", good75 + "A", std::nullopt},
    {"Length74PlusSpacesIsStill74", "  " + good75.substr(0, 74) + "  ", std::nullopt},
    {"PlusSign", with(10, "+"), std::nullopt},
    {"Slash", with(10, "/"), std::nullopt},
    {"EqualsSign", with(74, "="), std::nullopt},
    {"FullStop", with(0, "."), std::nullopt},
    {"InnerSpace", with(37, " "), std::nullopt},
    {"InnerTab", with(37, "\t"), std::nullopt},
    {"InnerLineFeed", with(37, "\n"), std::nullopt},
    {"NonAsciiLetter", with(20, "é"), std::nullopt},
    {"FullWidthLetter", with(20, "Ａ"), std::nullopt},
    {"NonAsciiDigit", with(20, "٣"), std::nullopt},
    {"NonAsciiLetterReplacingTwo", good75.substr(0, 73) + "é", std::nullopt},
    // Not whitespace: a zero-width space and a byte-order mark stay and spoil the form.
    {"ZeroWidthSpaceAtTheEnd", good75 + "\xE2\x80\x8B", std::nullopt},
    {"ByteOrderMarkAtTheStart", "\xEF\xBB\xBF" + good75, std::nullopt},
    {"NulAtTheEnd", good75 + std::string(1, '\0'), std::nullopt},
    {"InvalidUtf8AtTheEnd", good75 + "\xFF", std::nullopt},
    {"Empty", "", std::nullopt},
    {"OnlyWhitespace", " \t\n\xE3\x80\x80", std::nullopt},
};

class InviteForm : public ::testing::TestWithParam<FormCase> {};

// Runs the check without a model, so a failure here points at the form and not at the restart.
TEST_P(InviteForm, AcceptsExactlyTheTrimmedSeventyFive) {
    EXPECT_EQ(acceptInvite(GetParam().typed), GetParam().invite);
}

INSTANTIATE_TEST_SUITE_P(Typed, InviteForm, ::testing::ValuesIn(formCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Repeats the same table through the dialog, to prove that what is accepted is also what the host
// receives.
class InviteEntry : public ModelTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(InviteEntry, RestartsWithTheTrimmedInviteOrShowsTheFormError) {
    const auto& c = GetParam();
    auto& m = make();
    auto old = serving(onlineBody);
    taken();
    h.desktop->inviteAnswer = c.typed;
    m.enterInvite();

    // With no corrections prepared, the fake dialog ends after the refusal, so this branch checks
    // a window and host that were never touched.
    if (!c.invite) {
        // The dialog shows why and stays open; the window's error and the running host
        // are left alone.
        EXPECT_EQ(h.desktop->inviteErrors, (std::vector<std::string>{texts::inviteMalformed}));
        EXPECT_EQ(taken(), (Log{"inviteAlert"}));
        EXPECT_EQ(m.error.get(), "");
        EXPECT_EQ(old->terminateCount, 0);
        EXPECT_EQ(m.recordedProcess(), old);
        // The port, poll timer and idle assertion are checked one by one because a restart would
        // drop them before launching anything.
        EXPECT_EQ(m.controlPort(), 5001);
        EXPECT_EQ(m.status.get(), onlineStatus);
        EXPECT_TRUE(m.pollTimer()->isValid());
        EXPECT_EQ(m.idleAssertionId(), 1u);
        EXPECT_EQ(h.launcher->plans.size(), 1u);
        return;
    }
    EXPECT_TRUE(h.desktop->inviteErrors.empty());
    // The old host exits as soon as it is asked to, so the new one is already launched when
    // enterInvite returns and the main queue need not run.
    auto fresh = h.launcher->last();
    ASSERT_NE(fresh, old);
    // The host gets the trimmed text, not the typed one, followed by a single line feed.
    EXPECT_EQ(fresh->input, *c.invite + "\n");
    EXPECT_TRUE(fresh->inputClosed);
    ASSERT_FALSE(fresh->plan.arguments.empty());
    EXPECT_EQ(fresh->plan.arguments.back(), "--invite-stdin");
    // Command lines can be seen by other processes on common platforms, so the invite must travel
    // through the pipe and not appear inside an argument.
    for (const auto& a : fresh->plan.arguments)
        EXPECT_EQ(a.find(*c.invite), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Typed, InviteEntry, ::testing::ValuesIn(formCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, AMistypedInviteCorrectedInTheDialogRestartsWithTheCorrection) {
    auto& m = make();
    auto old = serving(onlineBody);
    m.error = std::string(texts::waitingForHost);
    taken();
    // Three attempts in one dialog: 74 characters, then 75 with a plus sign, then the good invite
    // wrapped in whitespace. The first two are refused, which gives the two errors below.
    h.desktop->inviteAnswer = good75.substr(1);
    h.desktop->inviteCorrections = {with(3, "+"), " " + good75 + "\n"};
    m.enterInvite();

    EXPECT_EQ(h.desktop->inviteAlerts.size(), 1u) << "one dialog, kept open";
    EXPECT_EQ(h.desktop->inviteErrors,
              (std::vector<std::string>{texts::inviteMalformed, texts::inviteMalformed}));
    auto fresh = h.launcher->last();
    ASSERT_NE(fresh, old);
    EXPECT_EQ(fresh->input, good75 + "\n");
    // Not one of the refusals reached the window's error.
    const Log log = taken();
    // Looks through the whole log, since the final value is empty and would hide an error that was
    // shown briefly.
    EXPECT_EQ(std::count(log.begin(), log.end(), errorWas(texts::inviteMalformed)), 0);
    EXPECT_EQ(m.error.get(), "");
}

// A refusal followed by cancelling must equal a plain cancel: the earlier window error and the old
// host both survive.
TEST_F(ModelTest, AMistypedInviteThenCancelLeavesTheWindowAsItWas) {
    auto& m = make();
    auto old = serving(onlineBody);
    m.error = std::string(texts::waitingForHost);
    taken();
    h.desktop->inviteAnswer = "too short";
    m.enterInvite();
    EXPECT_EQ(h.desktop->inviteErrors, (std::vector<std::string>{texts::inviteMalformed}));
    EXPECT_EQ(taken(), Log{"inviteAlert"});
    EXPECT_EQ(m.error.get(), texts::waitingForHost);
    EXPECT_EQ(m.recordedProcess(), old);
    EXPECT_EQ(h.launcher->plans.size(), 1u);
}

// ---- the restart ----

TEST_F(ModelTest, RestartAsksTheHostToEndThenLaunchesWithTheInviteOnceItHas) {
    auto& m = make();
    auto old = serving(onlineBody);
    old->exitsOnTerminate = false; // so the wait for its exit can be seen
    auto oldTimer = m.pollTimer();
    std::vector<std::string> steps;
    // Notes the model's state at the moment the status is published, which the event log alone
    // does not show. The old host's own state is added to tell the wait from the time after it.
    auto sub = m.status.subscribe([&](const auto&) {
        steps.push_back(std::string("status:") + (m.recordedProcess() ? "process" : "-") +
                        (m.controlPort() ? "port" : "-") +
                        (old->exited                ? " exited"
                         : old->terminateCount == 1 ? " ending"
                                                    : ""));
    });
    // Runs during the launch, so it records what is still set when the new host is about to start.
    h.launcher->configure = [&](fakes::FakeChild&) {
        steps.push_back(std::string("launch:") + (m.recordedProcess() ? "process" : "-") +
                        (m.controlPort() ? "port" : "-") + (m.status.get() ? "status" : "-"));
    };
    taken();

    h.desktop->inviteAnswer = "  " + good75 + "\n";
    m.enterInvite();

    // First half: the poll timer and idle assertion go at once, and busy is shown while the old
    // host is still ending.
    EXPECT_EQ(taken(), (Log{"inviteAlert", "invalidate", "release#1", statusWas(std::nullopt),
                            errorWas(""), busyWas(true)}));
    EXPECT_FALSE(oldTimer->isValid());
    EXPECT_EQ(h.launcher->children.size(), 1u) << "not while the old host runs";
    EXPECT_TRUE(old->boundedWaits.empty());

    // Second half: handling the exit triggers the relaunch. It must not show the text for a
    // stopped host, because this end was requested.
    old->exit();
    h.mainQueue->runAll();

    EXPECT_EQ(taken(), (Log{statusWas(std::nullopt), errorWas(""), busyWas(true), "assert#2"}));
    // During the wait the old process stays recorded but its port is already gone, hence process
    // followed by a dash. By the launch the process, port and status have all been cleared, giving
    // three dashes.
    EXPECT_EQ(steps, (std::vector<std::string>{"status:process- ending", "status:-- exited",
                                               "launch:---"}));
    auto fresh = h.launcher->last();
    ASSERT_NE(fresh, old);
    EXPECT_EQ(m.recordedProcess(), fresh);
    EXPECT_EQ(fresh->input, good75 + "\n");
    EXPECT_TRUE(fresh->inputClosed);
    EXPECT_EQ(fresh->plan.arguments.back(), "--invite-stdin");
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.error.get(), "");
    EXPECT_EQ(m.controlPort(), std::nullopt);
    EXPECT_EQ(m.status.get(), std::nullopt);
    EXPECT_EQ(old->killCount, 0);
}

// With nothing to end, the launch happens within enterInvite itself. The status is still assigned,
// though it was empty before.
TEST_F(ModelTest, RestartWithNoRecordedHostDoesNotWait) {
    auto& m = make();
    h.desktop->inviteAnswer = good75;
    m.enterInvite();
    ASSERT_EQ(h.launcher->children.size(), 1u);
    auto fresh = h.launcher->last();
    EXPECT_EQ(m.recordedProcess(), fresh);
    EXPECT_EQ(fresh->input, good75 + "\n");
    EXPECT_TRUE(fresh->boundedWaits.empty());
    EXPECT_EQ(fresh->terminateCount, 0);
    EXPECT_EQ(taken(), (Log{"inviteAlert", statusWas(std::nullopt), errorWas(""), busyWas(true),
                            "assert#1"}));
}

TEST_F(ModelTest, RestartAfterTheHostExitedReturnsFromTheWaitAtOnce) {
    auto& m = make();
    auto old = serving(onlineBody);
    // From here the process is gone but the model still records it, a gap in which the restart
    // must not wait for an exit that has already happened.
    old->exit(); // its handler's work is still queued
    h.desktop->inviteAnswer = good75;
    m.enterInvite();
    EXPECT_EQ(old->killCount, 0) << "an exited host is not killed";
    EXPECT_TRUE(old->boundedWaits.empty());
    auto fresh = h.launcher->last();
    ASSERT_NE(fresh, old);
    EXPECT_EQ(m.recordedProcess(), fresh);

    // The old handler, late, finds the new host recorded.
    taken();
    // Exit work applies only if its own process is still the recorded one. Without that test, the
    // late handler would wipe out the new host and show it as stopped.
    h.mainQueue->runAll();
    EXPECT_EQ(taken(), Log{});
    EXPECT_EQ(m.recordedProcess(), fresh);
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.error.get(), "");
    EXPECT_EQ(m.idleAssertionId(), 2u);
}

TEST_F(ModelTest, HostThatExitsOnTerminateIsNotKilled) {
    auto& m = make();
    auto old = serving(onlineBody);
    h.desktop->inviteAnswer = good75;
    m.enterInvite();
    EXPECT_EQ(old->terminateCount, 1);
    EXPECT_EQ(old->killCount, 0);
    EXPECT_TRUE(old->boundedWaits.empty());
    EXPECT_EQ(m.recordedProcess(), h.launcher->last());
}

// Without a root there is nothing to launch on, so the restart ends after its stopping half. Error
// and busy belong to a launch and are therefore left alone.
TEST_F(ModelTest, InviteWithNoFolderStopsTheHostAndDropsTheInvite) {
    auto& m = make();
    auto old = serving(onlineBody);
    m.root = std::nullopt;
    m.error = std::string(texts::waitingForHost);
    const auto token = m.controlToken();
    taken();

    h.desktop->inviteAnswer = good75;
    m.enterInvite();

    EXPECT_EQ(taken(), (Log{"inviteAlert", "invalidate", "release#1", statusWas(std::nullopt)}));
    EXPECT_EQ(old->terminateCount, 1);
    EXPECT_EQ(m.recordedProcess(), nullptr);
    EXPECT_EQ(m.controlPort(), std::nullopt);
    EXPECT_EQ(m.status.get(), std::nullopt);
    EXPECT_EQ(m.error.get(), texts::waitingForHost);
    EXPECT_FALSE(m.busy.get());
    EXPECT_EQ(h.launcher->plans.size(), 1u);
    // An unchanged token shows that no launch was attempted.
    EXPECT_EQ(m.controlToken(), token);
    // The old host's exit work finds nothing recorded.
    h.mainQueue->runAll();
    EXPECT_EQ(taken(), Log{});
}

// An invite belongs to the attempt it was typed for. If it were kept after a refusal, a later
// plain start would send it without the user asking.
TEST_F(ModelTest, FailedRelaunchDoesNotKeepTheInvite) {
    auto& m = make();
    serving(onlineBody);
    h.launcher->refuse = true;
    h.desktop->inviteAnswer = good75;
    m.enterInvite();
    EXPECT_EQ(m.error.get(), texts::launchRefused);
    EXPECT_FALSE(m.busy.get());
    EXPECT_EQ(m.recordedProcess(), nullptr);

    h.launcher->refuse = false;
    m.start();
    auto retry = h.launcher->last();
    ASSERT_TRUE(retry);
    // No pipe, no input and no flag: all three have to be absent, since the flag alone would make
    // the host wait for an invite.
    EXPECT_FALSE(retry->plan.inputPipe);
    EXPECT_EQ(retry->input, "");
    EXPECT_NE(retry->plan.arguments.back(), "--invite-stdin");
}

// The old host has gone and the new one could not be given its invite, so neither may stay
// recorded.
TEST_F(ModelTest, InviteWriteFailureDuringRestartLeavesNoHostRecorded) {
    auto& m = make();
    auto old = serving(onlineBody);
    h.launcher->configure = [](fakes::FakeChild& c) { c.failClose = true; };
    h.desktop->inviteAnswer = good75;
    m.enterInvite();
    auto failed = h.launcher->last();
    ASSERT_NE(failed, old);
    EXPECT_EQ(m.recordedProcess(), nullptr);
    EXPECT_GE(failed->terminateCount, 1);
    EXPECT_EQ(m.error.get(), texts::launchRefused);
    EXPECT_EQ(m.idleAssertionId(), 0u);
    // The failed child's exit is handled only now and must not replace the launch error with the
    // text for a stopped host.
    h.mainQueue->runAll();
    EXPECT_EQ(m.error.get(), texts::launchRefused);
}

} // namespace
} // namespace oskeltra::modeltest
