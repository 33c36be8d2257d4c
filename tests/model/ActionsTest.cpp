// Opening the originals folder, copying the pairing code, and the login item.

#include "tests/model/ModelFixture.h"

namespace oskeltra::modeltest::actions {
namespace {

using Status = LoginItem::Status;

// ---- reveal ----

struct RevealCase {
    const char* name;
    // The folder as the host reports it in its status, not the one saved as root.
    std::string folder;
    bool opened;
};

class Reveal : public ModelTest, public ::testing::WithParamInterface<RevealCase> {};

// The fake file system knows two directories and one file, and the host's status names the folder
// to open. taken() empties the log of what setting up produced, so the last comparison sees just
// what reveal() did. The one request counted is the status request made while setting up.
TEST_P(Reveal, OpensOnlyAnExistingAbsoluteDirectory) {
    h.system->directories = {"/srv/原片 库", "/srv/photos"};
    h.system->files = {"/srv/photos/run.sh"};
    auto& m = make();
    serving(statusJson(true, "", "P", GetParam().folder, false));
    taken();
    m.reveal();
    if (GetParam().opened)
        EXPECT_EQ(h.desktop->opened, std::vector<std::string>{GetParam().folder});
    else
        EXPECT_TRUE(h.desktop->opened.empty());
    EXPECT_EQ(sentCount(), 1u) << "reveal never contacts the host";
    Log expected;
    if (GetParam().opened)
        expected.push_back("open:" + GetParam().folder);
    EXPECT_EQ(taken(), expected);
}

// Each refused case breaks one condition: "/srv/gone" is not in the fake file system, "srv/photos"
// lacks the leading slash, and run.sh exists but is a file.
INSTANTIATE_TEST_SUITE_P(Folders, Reveal,
                         ::testing::Values(RevealCase{"ExistingDirectory", "/srv/photos", true},
                                           RevealCase{"NonAsciiWithSpace", "/srv/原片 库", true},
                                           RevealCase{"Missing", "/srv/gone", false},
                                           RevealCase{"Relative", "srv/photos", false},
                                           RevealCase{"AFile", "/srv/photos/run.sh", false},
                                           RevealCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// There are two ways to have no status: none has arrived yet, or a failed request cleared it. Both
// folders exist here, so falling back to either of them would show up as an opened folder.
TEST_F(ModelTest, RevealWithoutStatusDoesNothing) {
    h.system->directories = {savedRoot, "/srv/photos"};
    auto& m = make();
    m.reveal();
    online();
    answerLast(fakes::statusCode(500)); // the last request failed: status cleared
    ASSERT_EQ(m.status.get(), std::nullopt);
    m.reveal();
    EXPECT_TRUE(h.desktop->opened.empty());
}

// Both folders exist, so the test turns purely on which one is chosen. onlineBody reports
// /srv/photos, which differs from the saved root.
TEST_F(ModelTest, RevealOpensTheReportedFolderNotRoot) {
    h.system->directories = {savedRoot, "/srv/photos"};
    auto& m = make();
    serving(onlineBody);
    m.reveal();
    EXPECT_EQ(h.desktop->opened, std::vector<std::string>{"/srv/photos"});
}

// ---- copy ----

TEST_F(ModelTest, CopyPutsExactlyThePairingOnTheClipboard) {
    auto& m = make();
    // A percent escape, Chinese text and an ampersand would each show up if the code were decoded
    // or encoded again on its way to the clipboard.
    const std::string pairing = "oskeltra://pair?d=Anna%20的电脑&k=AbC-_9";
    serving(statusJson(true, "", pairing, "/srv/photos", false));
    taken();
    m.copy();
    // The order matters: the clipboard is cleared first and then filled, once each.
    EXPECT_EQ(taken(), (Log{"clearClipboard", "clipboard:" + pairing}));
    EXPECT_EQ(h.desktop->clipboard, pairing);
    EXPECT_EQ(sentCount(), 1u) << "copy never contacts the host";
}

// The clear count is checked along with the text, because clearing without writing would also lose
// what the user had copied earlier.
TEST_F(ModelTest, CopyWithEmptyPairingLeavesTheClipboard) {
    auto& m = make();
    serving(statusJson(true, "", "", "/srv/photos", false));
    m.copy();
    EXPECT_EQ(h.desktop->clears, 0);
    EXPECT_EQ(h.desktop->clipboard, "earlier");
}

// Copies once before any status has arrived and once after a failed poll has cleared it. The tick
// sends the second request, which the transport failure then answers.
TEST_F(ModelTest, CopyWithoutStatusLeavesTheClipboard) {
    auto& m = make();
    m.copy();
    serving(onlineBody);
    tick();
    answerLast(fakes::transportFailure());
    ASSERT_EQ(m.status.get(), std::nullopt);
    m.copy();
    EXPECT_EQ(h.desktop->clears, 0);
    EXPECT_EQ(h.desktop->clipboard, "earlier");
}

// ---- login item ----

struct LoginCase {
    const char* name;
    Status before;
    bool requested;
    // Applies to whichever call the request leads to, registering or unregistering.
    bool succeeds;
    Status afterRegister; // what a successful registration leaves
    // The expected value after the toggle, which follows the platform's status and not the
    // request.
    bool startsAtLogin;
    std::optional<std::string> alert;
};

// The platform set's wording; model/Wording.h's test pins both sets' bytes.
const std::string loginFailure = texts::loginFailed;
const std::string loginApproval = texts::loginNeedsApproval;

class ToggleLogin : public ModelTest, public ::testing::WithParamInterface<LoginCase> {};

// The fake login item is set up before the model is made, since construction already reads its
// status. The error is given a known text beforehand to show that toggling leaves it alone, and
// taken() then drops that assignment from the log.
TEST_P(ToggleLogin, FollowsThePlatformsStateAndTellsWhenItDidNotTakeEffect) {
    const auto& c = GetParam();
    h.loginItem->current = c.before;
    h.loginItem->statusAfterRegister = c.afterRegister;
    h.loginItem->registerSucceeds = c.succeeds;
    h.loginItem->unregisterSucceeds = c.succeeds;
    auto& m = make();
    m.error = std::string(texts::waitingForHost);
    taken();

    m.toggleLogin(c.requested);

    EXPECT_EQ(h.loginItem->registerCalls, c.requested ? 1 : 0);
    EXPECT_EQ(h.loginItem->unregisterCalls, c.requested ? 0 : 1);
    EXPECT_EQ(m.startsAtLogin.get(), c.startsAtLogin);
    // Re-read every time, then the alert, if any.
    Log expected{loginWas(c.startsAtLogin)};
    if (c.alert)
        expected.push_back("alert:登录时启动/" + *c.alert);
    EXPECT_EQ(taken(), expected);
    EXPECT_EQ(m.error.get(), texts::waitingForHost) << "never sets error";
}

// Success of the call and the resulting state are separate. In OnNeedsApproval registering
// succeeds but leaves RequiresApproval, so startsAtLogin is false and the approval alert appears.
// In OnFailsWhileAlreadyEnabled the call fails while the item stays enabled, so startsAtLogin is
// true and the failure alert still appears. Where registering fails or is not asked for,
// afterRegister has no effect.
INSTANTIATE_TEST_SUITE_P(
    Requests, ToggleLogin,
    ::testing::Values(LoginCase{"OnEnabled", Status::NotRegistered, true, true, Status::Enabled,
                                true, std::nullopt},
                      LoginCase{"OnNeedsApproval", Status::NotRegistered, true, true,
                                Status::RequiresApproval, false, loginApproval},
                      LoginCase{"OnNotFound", Status::NotRegistered, true, true, Status::NotFound,
                                false, loginApproval},
                      LoginCase{"OnFails", Status::NotRegistered, true, false, Status::Enabled,
                                false, loginFailure},
                      LoginCase{"OnFailsWhileAlreadyEnabled", Status::Enabled, true, false,
                                Status::Enabled, true, loginFailure},
                      LoginCase{"OnAgainWhileEnabled", Status::Enabled, true, true, Status::Enabled,
                                true, std::nullopt},
                      LoginCase{"OffSucceeds", Status::Enabled, false, true, Status::Enabled, false,
                                std::nullopt},
                      LoginCase{"OffFailsStaysEnabled", Status::Enabled, false, false,
                                Status::Enabled, true, loginFailure},
                      LoginCase{"OffFailsWhileNeedingApproval", Status::RequiresApproval, false,
                                false, Status::Enabled, false, loginFailure},
                      LoginCase{"OffWhenNotRegistered", Status::NotRegistered, false, true,
                                Status::Enabled, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Both requests end in RequiresApproval, so startsAtLogin goes from false to false twice. Each
// assignment must still notify, so that a switch the user has just flipped is drawn again in its
// real position.
TEST_F(ModelTest, StartsAtLoginIsReassignedEvenWhenUnchanged) {
    auto& m = make();
    ASSERT_FALSE(m.startsAtLogin.get());
    h.loginItem->statusAfterRegister = Status::RequiresApproval;
    m.toggleLogin(true);
    m.toggleLogin(true);
    EXPECT_EQ(recorder->willChanges, 2);
    EXPECT_EQ(taken(), (Log{loginWas(false), "alert:登录时启动/" + loginApproval, loginWas(false),
                            "alert:登录时启动/" + loginApproval}));
}

} // namespace
} // namespace oskeltra::modeltest::actions
