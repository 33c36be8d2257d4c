// Choosing the storage location: the panel, the naming rule, and what follows.

#include "tests/model/ModelFixture.h"

namespace oskeltra::modeltest::folderchoice {
namespace {

// Drives the folder panel with prepared answers and checks what a choice sets off: a library root
// is derived from the chosen path, stored under this key, and handed to the host as its data
// folder. The tests set up the fakes, call pickFolder or start, then compare the event log, the
// stored settings and the recorded launch plans. Order matters twice: settings read at start-up
// must be changed before make(), and taken() empties the log, so calling it just before an action
// isolates that action's events. The last group varies the library lock's answer, which decides
// whether a host starts.
const std::string key = LibraryModel::libraryDirectoryKey;

TEST_F(ModelTest, FolderPanelHasExactlyTheseTextsAndFlags) {
    auto& m = make();
    m.pickFolder();
    ASSERT_EQ(h.desktop->panels.size(), 1u);
    const auto& p = h.desktop->panels[0];
    EXPECT_EQ(p.title, "选择照片存放位置");
    EXPECT_EQ(p.message, "会在所选位置创建「Oskeltra」文件夹，原片和相册信息保存在里面。");
    EXPECT_EQ(p.prompt, "使用这个位置");
    EXPECT_TRUE(p.canChooseDirectories);
    EXPECT_FALSE(p.canChooseFiles);
    EXPECT_TRUE(p.canCreateDirectories);
    EXPECT_FALSE(p.allowsMultipleSelection);
}

// The expected directory is the root's parent, because picking that parent again derives the same
// library root. With no root there is nothing to take a parent of.
struct OpeningCase {
    const char* name;
    std::optional<std::string> root;
    std::string directory;
};

class FolderPanelOpening : public ModelTest, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(FolderPanelOpening, OpensWhereTheLibraryWasChosen) {
    auto& m = make();
    // Sets the root directly rather than through a choice, so a form such as a trailing slash
    // reaches the panel code unaltered.
    m.root = GetParam().root;
    m.pickFolder();
    ASSERT_EQ(h.desktop->panels.size(), 1u);
    EXPECT_EQ(h.desktop->panels[0].directory, GetParam().directory);
}

// A trailing slash must not count as an empty last component: /media/photos/Oskeltra/ opens at
// /media/photos, not at the library itself. The parent of /Oskeltra is / and must not shrink to an
// empty path.
INSTANTIATE_TEST_SUITE_P(
    Roots, FolderPanelOpening,
    ::testing::Values(OpeningCase{"NoLibraryYet", std::nullopt, ""},
                      OpeningCase{"ParentOfTheLibrary", "/home/anna/Pictures/Oskeltra",
                                  "/home/anna/Pictures"},
                      OpeningCase{"TrailingSlash", "/media/photos/Oskeltra/", "/media/photos"},
                      OpeningCase{"AtTheTop", "/Oskeltra", "/"}),
    [](const auto& info) { return std::string(info.param.name); });

// The naming rule: a path whose last component is exactly Oskeltra is the root itself, and other
// paths get Oskeltra appended. Without the first half, choosing an existing library would nest a
// second one inside it.
struct ChoiceCase {
    const char* name;
    std::string chosen;
    std::string root;
};

class FolderChoice : public ModelTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(FolderChoice, DerivesTheLibraryFolderStoresItAndStartsTheHost) {
    // Must come before make(), which takes the saved root from these values; afterwards the model
    // would already hold a library.
    h.defaults->values.clear();
    auto& m = make();
    h.desktop->folderAnswer = GetParam().chosen;
    m.pickFolder();
    EXPECT_EQ(m.root.get(), GetParam().root);
    EXPECT_EQ(h.defaults->values.at(key), GetParam().root);
    // Root is assigned first, then the launch empties the error and sets busy.
    EXPECT_EQ(taken(),
              (Log{"panel", rootWas(GetParam().root), errorWas(""), busyWas(true), "assert#1"}));
    ASSERT_EQ(h.launcher->plans.size(), 1u);
    // Guards the index below: argument 0 is --desktop-control, 1 is --data and 2 is the folder
    // that belongs to it.
    ASSERT_GE(h.launcher->plans[0].arguments.size(), 3u);
    EXPECT_EQ(h.launcher->plans[0].arguments[2], GetParam().root);
}

// Slashes are settled before joining, so /Users/me/Pictures/ does not yield a double slash and /
// yields /Oskeltra.
INSTANTIATE_TEST_SUITE_P(
    Choices, FolderChoice,
    ::testing::Values(
        ChoiceCase{"PlainFolderGetsOskeltraAppended", "/Users/me/Pictures",
                   "/Users/me/Pictures/Oskeltra"},
        ChoiceCase{"TrailingSlash", "/Users/me/Pictures/", "/Users/me/Pictures/Oskeltra"},
        ChoiceCase{"FolderNamedOskeltraUsedDirectly", "/Volumes/Disk/Oskeltra",
                   "/Volumes/Disk/Oskeltra"},
        ChoiceCase{"FolderNamedOskeltraWithTrailingSlash", "/Volumes/Disk/Oskeltra/",
                   "/Volumes/Disk/Oskeltra"},
        ChoiceCase{"RootOfTheFileSystem", "/", "/Oskeltra"},
        // The name test is case-sensitive and whole-component.
        ChoiceCase{"LowerCaseNameIsAnotherFolder", "/Volumes/Disk/oskeltra",
                   "/Volumes/Disk/oskeltra/Oskeltra"},
        ChoiceCase{"LongerNameIsAnotherFolder", "/Volumes/Disk/Oskeltra2",
                   "/Volumes/Disk/Oskeltra2/Oskeltra"},
        ChoiceCase{"OskeltraHigherUpDoesNotCount", "/Volumes/Oskeltra/Photos",
                   "/Volumes/Oskeltra/Photos/Oskeltra"},
        ChoiceCase{"NonAsciiAndSpaces", "/Users/me/我的 照片", "/Users/me/我的 照片/Oskeltra"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancelling gives no value, while an empty path is a value that names no folder. Both must count
// as no choice, or the naming rule would be applied to an empty path.
struct NoChoiceCase {
    const char* name;
    std::optional<std::string> answer;
};

class NoChoice : public ModelTest, public ::testing::WithParamInterface<NoChoiceCase> {};

TEST_P(NoChoice, ChangesNothing) {
    auto& m = make();
    // Drops whatever was written while the model was made, so the check below sees writes caused
    // by the panel alone.
    h.defaults->writes.clear();
    // This first call uses the fixture's default answer, which also counts as no choice; hence two
    // panel entries in the log and nothing else.
    m.pickFolder();
    h.desktop->folderAnswer = GetParam().answer;
    m.pickFolder();
    EXPECT_EQ(m.root.get(), savedRoot);
    EXPECT_TRUE(h.defaults->writes.empty());
    EXPECT_EQ(h.defaults->values.at(key), savedRoot);
    EXPECT_TRUE(h.launcher->plans.empty());
    // A launch attempt stores a new token even when it is refused, so an empty token proves that
    // no attempt got that far.
    EXPECT_EQ(m.controlToken(), "");
    EXPECT_EQ(taken(), (Log{"panel", "panel"}));
}

INSTANTIATE_TEST_SUITE_P(Answers, NoChoice,
                         ::testing::Values(NoChoiceCase{"Cancelled", std::nullopt},
                                           NoChoiceCase{"EmptyPath", std::string()}),
                         [](const auto& info) { return std::string(info.param.name); });

// The host may be stopped only after a usable answer has come back. Stopping it when the panel
// opens would interrupt uploads for a user who then cancels.
TEST_F(ModelTest, CancellingWhileTheHostRunsLeavesItServing) {
    auto& m = make();
    auto child = serving(onlineBody);
    taken();
    m.pickFolder();
    EXPECT_EQ(child->terminateCount, 0);
    EXPECT_EQ(m.recordedProcess(), child);
    EXPECT_EQ(m.status.get(), onlineStatus);
    EXPECT_EQ(taken(), Log{"panel"});
}

// A running host serves the old folder until it has ended; the next host gets the new one.
TEST_F(ModelTest, TheSameFolderChosenAgainLeavesTheRunningHostAlone) {
    auto& m = make();
    auto child = serving(onlineBody);
    ASSERT_EQ(m.root.get(), savedRoot);
    // The path picked differs from the root, but appending Oskeltra gives the saved root again.
    // The comparison must therefore be made on the derived root, not on the picked path.
    h.desktop->folderAnswer = "/home/anna/Pictures";
    m.pickFolder();
    EXPECT_EQ(m.root.get(), savedRoot);
    EXPECT_EQ(child->terminateCount, 0);
    EXPECT_EQ(h.launcher->plans.size(), 1u);
    EXPECT_EQ(m.recordedProcess(), child);
    EXPECT_FALSE(m.busy.get());
}

// Traces a restart in two halves. pickFolder stores the new root and asks the old host to end; the
// launch waits until that host's exit has been handled on the main queue.
TEST_F(ModelTest, NewFolderWhileTheHostRunsRestartsTheHostOnIt) {
    auto& m = make();
    auto child = serving(onlineBody);
    child->exitsOnTerminate = false; // it takes its time to close the library
    const auto token = m.controlToken();
    taken();

    h.desktop->folderAnswer = "/Volumes/Other";
    m.pickFolder();

    EXPECT_EQ(m.root.get(), "/Volumes/Other/Oskeltra");
    EXPECT_EQ(h.defaults->values.at(key), "/Volumes/Other/Oskeltra");
    EXPECT_EQ(child->terminateCount, 1);
    EXPECT_EQ(h.launcher->plans.size(), 1u) << "not while the old host still runs";
    // Busy spans the whole wait, although no host has been launched for the new folder yet.
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.status.get(), std::nullopt);
    EXPECT_EQ(m.error.get(), "");
    // The new root is published before the old host is taken down, and the old idle assertion is
    // released before the status is emptied. No assert entry appears, since nothing has been
    // launched.
    EXPECT_EQ(taken(), (Log{"panel", rootWas("/Volumes/Other/Oskeltra"), "invalidate", "release#1",
                            statusWas(std::nullopt), errorWas(""), busyWas(true)}));

    // exit() merely queues the follow-up work; running the main queue performs the delayed launch.
    child->exit();
    h.mainQueue->runAll();
    ASSERT_EQ(h.launcher->plans.size(), 2u);
    EXPECT_EQ(h.launcher->plans[1].arguments[2], "/Volumes/Other/Oskeltra");
    // The lock must have moved to the new library by the time its host is launched.
    EXPECT_EQ(h.libraryLock->holds.back(), "/Volumes/Other/Oskeltra");
    EXPECT_EQ(m.recordedProcess(), h.launcher->last());
    // The restarted host gets a token of its own, so the one noted before the choice no longer
    // applies.
    EXPECT_NE(m.controlToken(), token);
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.error.get(), "");
}

TEST_F(ModelTest, NewFolderWithNoHostRunningIsAPlainStart) {
    auto& m = make();
    auto child = serving(onlineBody);
    child->exit();
    // Lets the exit be handled first, so no host, timer or assertion is left over when the folder
    // is chosen.
    h.mainQueue->runAll();
    taken();

    h.desktop->folderAnswer = "/Volumes/Other";
    m.pickFolder();

    // No invalidate, release or status entry appears, because there is nothing to take down. The
    // assertion is number 2 as the first host had number 1.
    EXPECT_EQ(taken(), (Log{"panel", rootWas("/Volumes/Other/Oskeltra"), errorWas(""),
                            busyWas(true), "assert#2"}));
    ASSERT_EQ(h.launcher->plans.size(), 2u);
    EXPECT_EQ(h.launcher->plans[1].arguments[2], "/Volumes/Other/Oskeltra");
}

// ---- the chosen folder reaching the disk ----

TEST_F(ModelTest, ChoiceThatCannotBeSavedStillRunsAndTheUserIsTold) {
    h.defaults->values.clear();
    // Writes are still recorded by the fake but reported as not having reached the disk.
    h.defaults->reachesDisk = false;
    auto& m = make();
    h.desktop->folderAnswer = "/Users/me/Pictures";
    m.pickFolder();
    const std::string root = "/Users/me/Pictures/Oskeltra";
    EXPECT_EQ(m.root.get(), root);
    // Exactly one write is expected: a failed save is not repeated.
    EXPECT_EQ(h.defaults->writes,
              (std::vector<std::pair<std::string, std::optional<std::string>>>{{key, root}}));
    // The host runs on it first; the alert comes once it is on its way.
    EXPECT_EQ(taken(), (Log{"panel", rootWas(root), errorWas(""), busyWas(true), "assert#1",
                            std::string("alert:") + texts::folderNotSavedTitle + "/" +
                                texts::folderNotSavedDetail}));
    ASSERT_EQ(h.launcher->plans.size(), 1u);
    EXPECT_EQ(h.launcher->plans[0].arguments[2], root);
}

// The counterpart of the failed save: a choice that reaches the disk must not raise the alert.
TEST_F(ModelTest, SavedChoiceShowsNoAlert) {
    auto& m = make();
    h.desktop->folderAnswer = "/Users/me/Pictures";
    m.pickFolder();
    EXPECT_TRUE(h.desktop->alerts.empty());
}

TEST_F(ModelTest, RestoredFolderThatCannotBeWrittenBackShowsNoAlert) {
    // Read-only settings at start-up: what was read is what is on disk.
    h.defaults->reachesDisk = false;
    auto& m = make();
    EXPECT_EQ(m.root.get(), savedRoot);
    EXPECT_TRUE(h.desktop->alerts.empty());
}

// ---- one host per library ----

TEST_F(ModelTest, LaunchHoldsTheLibraryBeforeTheHostStarts) {
    auto& m = make();
    m.start();
    EXPECT_EQ(h.libraryLock->holds, std::vector<std::string>{savedRoot});
    EXPECT_EQ(h.libraryLock->held(), savedRoot);
    EXPECT_EQ(h.launcher->plans.size(), 1u);
}

// Pairs a lock answer with the text shown for it. Each answer here refuses the launch, but the
// user needs a different explanation for each.
struct HeldCase {
    const char* name;
    LibraryLock::Result answer;
    const char* text;
};

class LibraryHeld : public ModelTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(LibraryHeld, StartsNoHostAndSaysWhy) {
    h.libraryLock->answer = GetParam().answer;
    auto& m = make();
    m.start();
    // The error is the sole event: busy is never set, so there is nothing to reset, and the old
    // error is not emptied first.
    EXPECT_EQ(taken(), (Log{errorWas(GetParam().text)}));
    EXPECT_TRUE(h.launcher->plans.empty());
    EXPECT_EQ(m.recordedProcess(), nullptr);
    EXPECT_FALSE(m.busy.get());
    EXPECT_EQ(m.idleAssertionId(), 0u);
    // Retry, once the other has gone, starts the host.
    h.libraryLock->answer = LibraryLock::Result::Held;
    m.start();
    EXPECT_EQ(h.launcher->plans.size(), 1u);
    EXPECT_EQ(m.error.get(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LibraryHeld,
    ::testing::Values(HeldCase{"ByAnotherLaunch", LibraryLock::Result::HeldElsewhere,
                               texts::libraryInUse},
                      HeldCase{"ByAnotherUser", LibraryLock::Result::HeldByAnotherUser,
                               texts::libraryHeldByAnotherUser},
                      HeldCase{"NotLockable", LibraryLock::Result::Unavailable, texts::startFailed},
                      HeldCase{"WithoutAnInstanceGuard", LibraryLock::Result::Uncoordinated,
                               texts::instanceGuardUnusable}),
    [](const auto& info) { return std::string(info.param.name); });

// The root is set before the lock is tried, and a refusal does not undo it. A later retry can then
// use the chosen folder without asking again.
TEST_F(ModelTest, ChoosingAFolderHeldElsewhereShowsTheTextWithTheFolderKept) {
    h.defaults->values.clear();
    h.libraryLock->answer = LibraryLock::Result::HeldElsewhere;
    auto& m = make();
    h.desktop->folderAnswer = "/Users/me/Pictures";
    m.pickFolder();
    EXPECT_EQ(m.root.get(), "/Users/me/Pictures/Oskeltra");
    EXPECT_EQ(m.error.get(), texts::libraryInUse);
    EXPECT_TRUE(h.launcher->plans.empty());
}

} // namespace
} // namespace oskeltra::modeltest::folderchoice
