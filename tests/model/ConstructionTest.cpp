// Construction, the restored library folder, and how published properties notify.

#include "tests/model/ModelFixture.h"

namespace oskeltra::modeltest {
namespace {

using fakes::FakeLoginItem;
using Status = LoginItem::Status;

const std::string key = LibraryModel::libraryDirectoryKey;
using Write = std::pair<std::string, std::optional<std::string>>;

// No saved value means the key is absent, which differs from an empty string. The writes are those
// expected during construction, in order; a write without a value stands for clearing the key.
struct RestoreCase {
    const char* name;
    std::optional<std::string> saved;
    std::optional<std::string> root;
    std::vector<Write> writes;
};

class Restore : public ModelTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(Restore, RestoresTheSavedFolderAndWritesItBackInPathForm) {
    const auto& c = GetParam();
    // The fixture starts with a saved folder, so the store is emptied first to let each case
    // decide what is there.
    h.defaults->values.clear();
    if (c.saved)
        h.defaults->values[key] = *c.saved;
    auto& m = make();
    EXPECT_EQ(m.root.get(), c.root);
    // Comparing the whole list also catches a second write or one to another key, which the final
    // stored value would not reveal.
    EXPECT_EQ(h.defaults->writes, c.writes);
    // Whatever was restored, construction leaves the rest at its initial values.
    EXPECT_EQ(m.status.get(), std::nullopt);
    EXPECT_EQ(m.error.get(), "");
    EXPECT_FALSE(m.busy.get());
    EXPECT_TRUE(h.launcher->plans.empty()) << "construction never starts the host";
    EXPECT_EQ(m.recordedProcess(), nullptr);
    EXPECT_EQ(m.controlPort(), std::nullopt);
    EXPECT_EQ(m.controlToken(), "");
    EXPECT_EQ(m.pollTimer(), nullptr);
    EXPECT_FALSE(m.requestInFlight());
    EXPECT_EQ(m.idleAssertionId(), 0u);
}

// A usable path is written back once in its normal form: "/Volumes/Disk/Oskeltra/" loses its
// trailing slash both in root and in the store. A string that names no folder leaves root without
// a value and causes no write, so what the user had stored is not erased.
INSTANTIATE_TEST_SUITE_P(
    SavedPaths, Restore,
    ::testing::Values(RestoreCase{"KeyAbsentNothingWritten", std::nullopt, std::nullopt, {}},
                      RestoreCase{"TrailingSlashNormalised",
                                  "/Volumes/Disk/Oskeltra/",
                                  "/Volumes/Disk/Oskeltra",
                                  {{key, "/Volumes/Disk/Oskeltra"}}},
                      // The folder is not checked: none of these exists in the fake file system.
                      RestoreCase{"MissingFolderStillRestored",
                                  "/Volumes/Gone/Oskeltra",
                                  "/Volumes/Gone/Oskeltra",
                                  {{key, "/Volumes/Gone/Oskeltra"}}},
                      RestoreCase{"NonAsciiAndSpacesKept",
                                  "/Users/me/照片 库/Oskeltra",
                                  "/Users/me/照片 库/Oskeltra",
                                  {{key, "/Users/me/照片 库/Oskeltra"}}},
                      // An empty saved string names no folder.
                      RestoreCase{"EmptyStringIsNoFolder", "", std::nullopt, {}},
                      // A hand edit: relative to whichever folder we were launched from.
                      RestoreCase{"RelativePathIsNoFolder", "Pictures/Oskeltra", std::nullopt, {}},
                      RestoreCase{"DotRelativePathIsNoFolder", "./Oskeltra", std::nullopt, {}},
                      RestoreCase{"HomeTildeIsNoFolder", "~/Pictures/Oskeltra", std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Even with the fake file system emptied, the fixture's saved path comes back. A folder on a disk
// that is not mounted is therefore not forgotten at launch.
TEST_F(ModelTest, RestoredFolderDoesNotNeedToExist) {
    h.system->directories.clear();
    h.system->files.clear();
    EXPECT_EQ(make().root.get(), savedRoot);
}

struct LoginCase {
    const char* name;
    Status status;
    bool startsAtLogin;
};

class LoginAtConstruction : public ModelTest, public ::testing::WithParamInterface<LoginCase> {};

// Construction reads the login status but must not change it, so the register and unregister
// counts add up to zero. Every status other than Enabled reads as false.
TEST_P(LoginAtConstruction, StartsAtLoginOnlyWhenEnabled) {
    h.loginItem->current = GetParam().status;
    EXPECT_EQ(make().startsAtLogin.get(), GetParam().startsAtLogin);
    EXPECT_EQ(h.loginItem->registerCalls + h.loginItem->unregisterCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, LoginAtConstruction,
    ::testing::Values(LoginCase{"Enabled", Status::Enabled, true},
                      LoginCase{"RequiresApproval", Status::RequiresApproval, false},
                      LoginCase{"NotFound", Status::NotFound, false},
                      LoginCase{"NotRegistered", Status::NotRegistered, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Starting twice must give one alert and no launch: the alert list is compared in full, so a
// repeat would fail. The alert takes the place of the error text, which stays empty. Choosing a
// folder afterwards gets past the unreadable value, and the host is launched for the first time.
TEST_F(ModelTest, UnreadableSavedFolderIsNoFolderAndIsSaidOnce) {
    // The store could not give the path back byte for byte: another path would run.
    h.defaults->values.clear();
    h.defaults->unreadableKeys.insert(key);
    auto& m = make();
    EXPECT_EQ(m.root.get(), std::nullopt);
    EXPECT_TRUE(h.defaults->writes.empty()) << "the stored value is left for the user";
    m.start();
    m.start();
    EXPECT_TRUE(h.launcher->plans.empty());
    EXPECT_EQ(h.desktop->alerts,
              (std::vector<std::pair<std::string, std::string>>{
                  {texts::savedFolderUnreadableTitle, texts::savedFolderUnreadableDetail}}));
    EXPECT_EQ(m.error.get(), "");
    // A folder chosen afresh replaces it and runs.
    h.desktop->folderAnswer = "/home/anna/Pictures";
    m.pickFolder();
    EXPECT_EQ(h.launcher->plans.size(), 1u);
}

// The session is counted again after an answered request and another poll tick, so making a new
// one per request or per poll would be caught.
TEST_F(ModelTest, MakesOneSessionWithAFourSecondRequestTimeout) {
    make();
    ASSERT_EQ(h.http->configs.size(), 1u);
    EXPECT_EQ(h.http->configs[0].requestTimeout, 4000ms);
    // Never replaced, whatever happens later.
    online();
    answerLast(fakes::ok(onlineBody));
    tick();
    EXPECT_EQ(h.http->configs.size(), 1u);
}

TEST_F(ModelTest, EveryAssignmentToRootIsPersisted) {
    auto& m = make();
    // Construction has already written the restored folder back, so that write is dropped to leave
    // just the three made below.
    h.defaults->writes.clear();
    m.root = std::string("/data/Oskeltra");
    m.root = std::nullopt;
    m.root = std::string("/data/Oskeltra");
    EXPECT_EQ(h.defaults->writes,
              (std::vector<Write>{
                  {key, "/data/Oskeltra"}, {key, std::nullopt}, {key, "/data/Oskeltra"}}));
    EXPECT_EQ(h.defaults->values.at(key), "/data/Oskeltra");
}

// The single plan is the launch made by online(). Assigning another folder or none must neither
// add a second launch nor terminate the running child.
TEST_F(ModelTest, ChangingRootNeitherStartsNorStopsTheHost) {
    auto& m = make();
    auto child = online();
    m.root = std::string("/elsewhere/Oskeltra");
    m.root = std::nullopt;
    EXPECT_EQ(child->terminateCount, 0);
    EXPECT_EQ(h.launcher->plans.size(), 1u);
}

// The subscriber reads the properties from inside the notification, which shows what is stored at
// that moment. An equal value notifies too, so five assignments give five signals.
TEST_F(ModelTest, WillChangeFiresBeforeEveryAssignmentAlsoOfAnEqualValue) {
    auto& m = make();
    struct Seen {
        std::string error;
        bool busy;
    };
    std::vector<Seen> atWill;
    auto sub = m.objectWillChange.subscribe([&] {
        atWill.push_back({m.error.get(), m.busy.get()});
    });

    m.error = std::string(""); // equal to the old value
    m.busy = false;            // equal to the old value
    m.error = std::string("x");
    m.busy = true;
    m.busy = true; // equal again

    EXPECT_EQ(recorder->willChanges, 5);
    EXPECT_EQ(taken(),
              (Log{errorWas(""), busyWas(false), errorWas("x"), busyWas(true), busyWas(true)}));
    // The notifier runs while the old value is still stored.
    ASSERT_EQ(atWill.size(), 5u);
    // The third assignment sets error to "x", yet the subscriber still sees the empty text. The
    // fourth sets busy to true while false is still stored, and by the fifth the "x" from before
    // has become visible.
    EXPECT_EQ(atWill[2].error, "");
    EXPECT_FALSE(atWill[3].busy);
    EXPECT_EQ(atWill[4].error, "x");
}

// One assignment to each of the five properties must give five signals. The log is compared in
// order, so a property that notifies under another's name would fail as well.
TEST_F(ModelTest, EachPublishedPropertySendsTheWillChangeSignal) {
    auto& m = make();
    m.root = std::string("/a/Oskeltra");
    m.status = onlineStatus;
    m.error = std::string("e");
    m.busy = true;
    m.startsAtLogin = true;
    EXPECT_EQ(recorder->willChanges, 5);
    EXPECT_EQ(taken(), (Log{rootWas("/a/Oskeltra"), statusWas(onlineStatus), errorWas("e"),
                            busyWas(true), loginWas(true)}));
}

TEST_F(ModelTest, DestructionLeavesHostTimerAndAssertionAlone) {
    auto& m = make();
    // A negative port starts the timer but sends no request, so nothing holds the model.
    auto child = online(-1);
    ASSERT_TRUE(child);
    ASSERT_NE(m.pollTimer(), nullptr);
    // The id is copied because m refers to the object that model owns and must not be used once
    // that is released below.
    const auto id = m.idleAssertionId();
    ASSERT_NE(id, 0u);
    // The weak pointer shows whether the model is really destroyed. A strong reference kept by a
    // callback would leave it alive, and the checks after that would prove nothing.
    std::weak_ptr<LibraryModel> weak = model;
    recorder.reset();
    model.reset();
    ASSERT_TRUE(weak.expired()) << "the reader, exit handler and timer hold the model weakly";

    // The host outlives the model: it is neither terminated nor killed, its poll timer stays valid
    // and the idle assertion is still held.
    EXPECT_EQ(child->terminateCount, 0);
    EXPECT_EQ(child->killCount, 0);
    EXPECT_EQ(h.timers->validCount(), 1u) << "the poll timer";
    EXPECT_EQ(h.inhibitor->held.count(id), 1u);
    EXPECT_TRUE(h.inhibitor->released.empty());

    // Late work for a model that is gone does nothing.
    h.timers->advance(3000ms);
    // The exit handler is still queued after the model is gone, and running it must find no model
    // and stop there. The timer list also keeps timers that are no longer valid, so it shows two
    // where validCount() gave one; a third would mean that late work had started a new one.
    child->exit();
    EXPECT_GE(h.mainQueue->runAll(), 1) << "the exit handler";
    EXPECT_EQ(h.timers->timers.size(), 2u) << "the deadline and the poll timer, none new";
    EXPECT_TRUE(h.inhibitor->released.empty());
}

} // namespace
} // namespace oskeltra::modeltest
