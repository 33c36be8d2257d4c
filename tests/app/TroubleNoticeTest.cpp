// The notice of the host's trouble while the window is out of sight, on the model's fakes
// and a fake clock.
#include "app/TroubleNotice.h"

#include "model/Texts.h"
#include "tests/app/ShellFixture.h"
#include "tests/support/Fakes.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace oskeltra {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

std::string shows(const char* text) {
    return std::string("show ") + text;
}

class TroubleNoticeTest : public ::testing::Test {
protected:
    // With a library folder saved, as the model finds it at start.
    static std::shared_ptr<LibraryModel> modelOn(fakes::Harness& h) {
        h.defaults->values[LibraryModel::libraryDirectoryKey] = shell::libraryRoot;
        h.system->directories.insert(shell::originals);
        return h.makeModel();
    }

    void setError(const char* text) { model->error = std::string(text); }

    fakes::Harness h;
    std::shared_ptr<LibraryModel> model = modelOn(h);
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    TroubleNotice notice{*model, notifier, h.timers, false};
};

TEST(TroubleNoticeAtLaunch, ATroubleTheShownWindowAlreadySaysIsNotToldAtAll) {
    fakes::Harness h;
    h.defaults->values[LibraryModel::libraryDirectoryKey] = shell::libraryRoot;
    h.system->directories.insert(shell::originals);
    const auto model = h.makeModel();
    model->error = std::string(texts::startFailed);
    const auto notifier = std::make_shared<FakeNotifier>();
    TroubleNotice notice{*model, notifier, h.timers, true};
    notice.setWindowOnScreen(false);
    EXPECT_TRUE(notifier->calls.empty()) << "the window showed it first";
}

TEST_F(TroubleNoticeTest, TellsOfTroubleOnceHoweverOftenTheModelRepeatsIt) {
    setError(texts::hostStopped);
    setError(texts::hostStopped);
    setError(texts::hostStopped);
    EXPECT_EQ(notifier->calls, Calls{shows(texts::hostStopped)});
    ASSERT_TRUE(notifier->current);
    EXPECT_EQ(notifier->current->title, "Oskeltra");
    EXPECT_EQ(notifier->current->body, texts::hostStopped);
    EXPECT_EQ(notifier->current->openLabel, "打开Oskeltra");
    EXPECT_EQ(notifier->current->retryLabel, "重试");
}

TEST_F(TroubleNoticeTest, ChangesInPlaceWithTheTroubleAndGoesWhenItClears) {
    setError(texts::startFailed);
    setError(texts::libraryInUse);
    setError(texts::libraryInUse);
    setError("");
    setError("");
    EXPECT_EQ(notifier->calls,
              (Calls{shows(texts::startFailed), shows(texts::libraryInUse), "withdraw"}));
}

TEST_F(TroubleNoticeTest, NoneWhileTheWindowShowsTheTrouble) {
    notice.setWindowOnScreen(true);
    setError(texts::launchRefused);
    // Seen in the window: hiding it afterwards tells nothing new.
    notice.setWindowOnScreen(false);
    EXPECT_TRUE(notifier->calls.empty());
    // A new trouble while it is hidden is told; showing the window takes it back.
    setError(texts::hostStopped);
    notice.setWindowOnScreen(true);
    notice.setWindowOnScreen(false);
    EXPECT_EQ(notifier->calls, (Calls{shows(texts::hostStopped), "withdraw"}));
    // Over and back again: a trouble of its own.
    setError("");
    setError(texts::hostStopped);
    EXPECT_EQ(notifier->calls,
              (Calls{shows(texts::hostStopped), "withdraw", shows(texts::hostStopped)}));
}

TEST_F(TroubleNoticeTest, AMistypedInviteIsNoTroubleOfTheHost) {
    setError(texts::inviteMalformed);
    EXPECT_TRUE(notifier->calls.empty());
}

TEST_F(TroubleNoticeTest, WaitingIsToldOnlyOnceItHasLastedTenSeconds) {
    setError(texts::waitingForHost);
    h.timers->advance(9999ms);
    // Each poll's answer assigns it again; that does not start the wait over.
    setError(texts::waitingForHost);
    EXPECT_TRUE(notifier->calls.empty());
    h.timers->advance(1ms);
    EXPECT_EQ(notifier->calls, Calls{shows(texts::waitingForHost)});
    h.timers->advance(60s);
    EXPECT_EQ(notifier->calls.size(), 1u);
    EXPECT_EQ(h.timers->validCount(), 0u);
}

TEST_F(TroubleNoticeTest, AWaitThatEndsEarlyIsNeverTold) {
    setError(texts::waitingForHost);
    h.timers->advance(6s);
    setError("");
    h.timers->advance(6s);
    // Waiting anew counts from its own start.
    setError(texts::waitingForHost);
    h.timers->advance(9s);
    EXPECT_TRUE(notifier->calls.empty());
    EXPECT_EQ(h.timers->validCount(), 1u);
    // Another trouble ends the wait's clock.
    setError(texts::hostStopped);
    EXPECT_EQ(h.timers->validCount(), 0u);
    h.timers->advance(30s);
    EXPECT_EQ(notifier->calls, Calls{shows(texts::hostStopped)});
}

TEST_F(TroubleNoticeTest, AWaitThatBeganInSightIsToldWhenItLastsOutOfSight) {
    notice.setWindowOnScreen(true);
    setError(texts::waitingForHost);
    h.timers->advance(4s);
    notice.setWindowOnScreen(false);
    EXPECT_TRUE(notifier->calls.empty());
    h.timers->advance(6s);
    EXPECT_EQ(notifier->calls, Calls{shows(texts::waitingForHost)});
}

// Through the model itself: the host ending, then the polls a silent host leaves unanswered.
TEST_F(TroubleNoticeTest, FollowsTheModelThroughAHostsEndAndASilentHost) {
    h.bringOnline(*model);
    h.session().answerLast(
        fakes::ok(R"({"online":true,"message":"","pairing":"p","folder":"/srv","remote":false})"));
    h.mainQueue->runAll();
    ASSERT_TRUE(model->error.get().empty());
    // Ten polls, every one a failure: the waiting is told once, after ten seconds.
    for (int poll = 0; poll < 10; ++poll) {
        const auto before = h.session().sent.size();
        h.timers->advance(3s);
        h.mainQueue->runAll();
        ASSERT_EQ(h.session().sent.size(), before + 1) << poll;
        h.session().answerLast(fakes::transportFailure());
        h.mainQueue->runAll();
    }
    EXPECT_EQ(notifier->calls, Calls{shows(texts::waitingForHost)});
    h.launcher->last()->exit();
    h.mainQueue->runAll();
    ASSERT_EQ(model->error.get(), texts::hostStopped);
    EXPECT_EQ(notifier->calls, (Calls{shows(texts::waitingForHost), shows(texts::hostStopped)}));
}

} // namespace
} // namespace oskeltra
