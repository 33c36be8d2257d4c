// Launching, stopping and supervising the host.

#include "tests/model/ModelFixture.h"

#include <algorithm>
#include <map>

namespace oskeltra::modeltest {
namespace {

using Args = std::vector<std::string>;

// Long enough to be a well-formed invite, and distinctive enough that finding it in an argument or
// an error can only mean it was passed on.
const std::string invite75 =
    "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcdefghijklmnopqrstuvwxyzABCDEFGHIJK";

// Returns the last value stored under the name, or an empty string if there is none. The optional
// count tells a replaced variable (1) from one that was merely added beside the old entry (2).
std::string envValue(const LaunchPlan& plan, const std::string& name, int* count = nullptr) {
    std::string value;
    int n = 0;
    for (const auto& [k, v] : plan.environment)
        if (k == name) {
            value = v;
            ++n;
        }
    if (count)
        *count = n;
    return value;
}

// ---- preconditions ----

enum class Missing { Root, NothingButTheHostRuns };

// Covers the two states in which start() must do nothing: no library folder, and a host that is
// still running.
struct PreconditionCase {
    const char* name;
    Missing missing;
};

class LaunchPrecondition : public ModelTest,
                           public ::testing::WithParamInterface<PreconditionCase> {};

// Takes a snapshot of the model and the fakes, calls start twice, and expects an identical
// picture. Both calls matter, as an invite is no reason to get past a precondition.
TEST_P(LaunchPrecondition, ChangesNothingAtAll) {
    if (GetParam().missing == Missing::Root)
        h.defaults->values.clear();
    auto& m = make();
    std::shared_ptr<fakes::FakeChild> host;
    if (GetParam().missing == Missing::NothingButTheHostRuns) {
        // A host that announced nothing usable: running, and an error is shown.
        m.start();
        host = h.launcher->last();
        // This line is not a usable announcement, so the reader on the background queue rejects it
        // and the main queue then shows the error. Both queues must run, in that order.
        host->stdoutSource->feed("oops\n");
        h.background->runAll();
        h.mainQueue->runAll();
        ASSERT_EQ(m.error.get(), texts::startFailed);
    } else {
        // Values that a launch would overwrite: it empties the error first, and a refused one
        // clears busy.
        m.error = std::string(texts::launchRefused);
        m.busy = true;
    }
    const auto error = m.error.get();
    const auto busy = m.busy.get();
    const auto token = m.controlToken();
    const auto uuids = h.system->uuidCalls;
    const auto plans = h.launcher->plans.size();
    const auto assertion = m.idleAssertionId();
    taken();

    m.start();
    m.start(invite75);

    EXPECT_EQ(h.launcher->plans.size(), plans);
    EXPECT_EQ(h.system->uuidCalls, uuids) << "no new token";
    EXPECT_EQ(m.controlToken(), token);
    EXPECT_EQ(m.error.get(), error);
    EXPECT_EQ(m.busy.get(), busy);
    // In the case without a root, host is null, so the same check also says that no process was
    // recorded.
    EXPECT_EQ(m.recordedProcess(), host);
    EXPECT_EQ(m.idleAssertionId(), assertion);
    EXPECT_TRUE(h.background->jobs.empty());
    EXPECT_EQ(taken(), Log{});
    if (host) {
        EXPECT_EQ(host->terminateCount, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Preconditions, LaunchPrecondition,
                         ::testing::Values(PreconditionCase{"NoRoot", Missing::Root},
                                           PreconditionCase{"HostStillRunning",
                                                            Missing::NothingButTheHostRuns}),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing resource directory is a broken install: said as plainly as a refused launch.
TEST_F(ModelTest, NoResourceDirectoryShowsTheRefusedLaunchTextAndStartsNothing) {
    // Without this directory no executable path can be formed, so the launch ends before a token
    // is made or a child is started.
    h.system->resources = std::nullopt;
    auto& m = make();
    // Starts from true so that clearing it shows up as an event. The fields keep the order of a
    // refused launch: busy first, then the error.
    m.busy = true;
    taken();

    m.start();

    EXPECT_EQ(taken(), (Log{busyWas(false), errorWas(texts::launchRefused)}));
    EXPECT_FALSE(m.busy.get());
    EXPECT_TRUE(h.launcher->plans.empty());
    EXPECT_EQ(h.system->uuidCalls, 0u) << "no token for a host that cannot start";
    EXPECT_EQ(m.recordedProcess(), nullptr);
    EXPECT_EQ(m.idleAssertionId(), 0u);
    EXPECT_TRUE(h.timers->timers.empty());
    EXPECT_TRUE(h.background->jobs.empty());

    // "重试" finds no host and says the same again.
    m.retry();
    EXPECT_EQ(taken(), (Log{busyWas(false), errorWas(texts::launchRefused)}));
}

// ---- a launch, step by step ----

TEST_F(ModelTest, LaunchEmptiesErrorThenSetsBusyBeforeStartingTheChild) {
    // Looks at the model from inside the launch call as well as afterwards, because the end state
    // cannot show what was already set when the child started.
    auto& m = make();
    m.error = std::string(texts::hostStopped);
    taken();
    std::optional<std::string> errorAtLaunch;
    std::optional<bool> busyAtLaunch;
    std::string tokenAtLaunch;
    // The child receives its token through the environment, so the token must be stored before
    // this point. The captured values prove that, and that error and busy were published
    // beforehand.
    h.launcher->configure = [&](fakes::FakeChild&) {
        errorAtLaunch = m.error.get();
        busyAtLaunch = m.busy.get();
        tokenAtLaunch = m.controlToken();
    };

    m.start();

    EXPECT_EQ(taken(), (Log{errorWas(""), busyWas(true), "assert#1"}));
    EXPECT_EQ(errorAtLaunch, "");
    EXPECT_EQ(busyAtLaunch, true);
    auto child = h.launcher->last();
    ASSERT_TRUE(child);
    EXPECT_EQ(tokenAtLaunch, m.controlToken()) << "the token is stored before the launch";
    EXPECT_EQ(m.recordedProcess(), child);
    EXPECT_EQ(m.idleAssertionId(), 1u);
    EXPECT_EQ(h.inhibitor->reasons, Args{"Oskeltra在线等待手机上传"});
    // One background job reads the child's output. Starting a second would have two readers share
    // one stream.
    EXPECT_EQ(h.background->jobs.size(), 1u) << "one reader";
    // Launching is not the end of starting: busy stays set and the port unknown until the host has
    // announced itself.
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.controlPort(), std::nullopt);
    EXPECT_EQ(child->plan.executable, executablePath);
    EXPECT_FALSE(child->plan.inputPipe);
}

// Counts assignments, not differences: one for the error, although it was already empty, and one
// for busy. Skipping equal values would change the event order other tests rely on.
TEST_F(ModelTest, EmptyErrorIsStillAssignedWhenALaunchBegins) {
    auto& m = make();
    m.start();
    EXPECT_EQ(recorder->willChanges, 2);
    EXPECT_EQ(taken(), (Log{errorWas(""), busyWas(true), "assert#1"}));
}

// Two independent switches give four argument lists. The bootstrap file selects the network
// settings and adds its own path, while an invite only adds a flag at the end.
struct ArgumentCase {
    const char* name;
    bool bootstrap;
    bool invite;
    Args arguments;
};

class LaunchArguments : public ModelTest, public ::testing::WithParamInterface<ArgumentCase> {};

// Compares the whole list in order, so an extra, missing or moved argument fails. The loop then
// makes sure neither secret is part of an argument.
TEST_P(LaunchArguments, AreExactlyTheTable) {
    const auto& c = GetParam();
    if (c.bootstrap)
        h.system->files.insert(bootstrapPath);
    auto& m = make();
    m.start(c.invite ? std::optional<std::string>(invite75) : std::nullopt);
    ASSERT_EQ(h.launcher->plans.size(), 1u);
    const auto& plan = h.launcher->plans[0];
    EXPECT_EQ(plan.executable, executablePath);
    EXPECT_EQ(plan.arguments, c.arguments);
    EXPECT_EQ(plan.inputPipe, c.invite);
    for (const auto& a : plan.arguments) {
        EXPECT_EQ(a.find(m.controlToken()), std::string::npos) << "token in the arguments";
        EXPECT_EQ(a.find(invite75), std::string::npos) << "invite in the arguments";
    }
}

// With a bootstrap file the host binds to loopback on port 0, which lets the system pick a free
// port. Without one it listens on all IPv4 interfaces at the fixed port 8732. That makes 11 or 9
// arguments, plus one with an invite.
INSTANTIATE_TEST_SUITE_P(
    SetUps, LaunchArguments,
    ::testing::Values(ArgumentCase{"BootstrapNoInvite",
                                   true,
                                   false,
                                   {"--desktop-control", "--data", savedRoot, "--port", "0",
                                    "--bind", "127.0.0.1", "--device-name", "Anna 的电脑",
                                    "--bootstrap-file", bootstrapPath}},
                      ArgumentCase{"BootstrapInvite",
                                   true,
                                   true,
                                   {"--desktop-control", "--data", savedRoot, "--port", "0",
                                    "--bind", "127.0.0.1", "--device-name", "Anna 的电脑",
                                    "--bootstrap-file", bootstrapPath, "--invite-stdin"}},
                      ArgumentCase{"NoBootstrapNoInvite",
                                   false,
                                   false,
                                   {"--desktop-control", "--data", savedRoot, "--port", "8732",
                                    "--bind", "0.0.0.0", "--device-name", "Anna 的电脑"}},
                      ArgumentCase{"NoBootstrapInvite",
                                   false,
                                   true,
                                   {"--desktop-control", "--data", savedRoot, "--port", "8732",
                                    "--bind", "0.0.0.0", "--device-name", "Anna 的电脑",
                                    "--invite-stdin"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, AnythingAtTheBootstrapPathCountsEvenADirectory) {
    // Registers the path as a directory, not a file: the check asks whether something exists
    // there, not what kind of thing it is.
    h.system->directories.insert(bootstrapPath);
    make().start();
    ASSERT_EQ(h.launcher->plans.size(), 1u);
    const auto& args = h.launcher->plans[0].arguments;
    // Nine basic arguments plus the flag and its path. The size is asserted because the indexes
    // below would otherwise read past the end.
    ASSERT_EQ(args.size(), 11u);
    EXPECT_EQ(args[4], "0");
    EXPECT_EQ(args[9], "--bootstrap-file");
    EXPECT_EQ(args[10], bootstrapPath);
}

// Joining must not produce a double slash: /opt/res/ and bootstrap.json give
// /opt/res/bootstrap.json, in the existence check as well as in the argument.
TEST_F(ModelTest, ResourceDirectoryWithTrailingSlashGivesPlainPaths) {
    h.system->resources = "/opt/res/";
    h.system->files.insert("/opt/res/bootstrap.json");
    make().start();
    ASSERT_EQ(h.launcher->plans.size(), 1u);
    EXPECT_EQ(h.launcher->plans[0].executable, "/opt/res/Tavrin/Tavrin");
    ASSERT_EQ(h.launcher->plans[0].arguments.size(), 11u);
    EXPECT_EQ(h.launcher->plans[0].arguments[10], "/opt/res/bootstrap.json");
}

// Arguments go to the child as a list, so a space needs no quoting. A split at the space would
// give ten entries instead of nine.
TEST_F(ModelTest, PathsWithSpacesAndNonAsciiStayOneArgument) {
    h.defaults->values[LibraryModel::libraryDirectoryKey] = "/Users/me/我的 照片/Oskeltra";
    make().start();
    ASSERT_EQ(h.launcher->plans.size(), 1u);
    ASSERT_EQ(h.launcher->plans[0].arguments.size(), 9u);
    EXPECT_EQ(h.launcher->plans[0].arguments[2], "/Users/me/我的 照片/Oskeltra");
}

// A missing name and an empty one are different inputs with the same result, the default text.
// Other names are passed on unchanged.
struct DeviceCase {
    const char* name;
    std::optional<std::string> platform;
    std::string argument;
};

class DeviceName : public ModelTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceName, FallsBackToThePlatformsName) {
    h.system->device = GetParam().platform;
    make().start();
    ASSERT_EQ(h.launcher->plans.size(), 1u);
    const auto& args = h.launcher->plans[0].arguments;
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[7], "--device-name");
    EXPECT_EQ(args[8], GetParam().argument);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceName,
    ::testing::Values(DeviceCase{"None", std::nullopt, texts::defaultDeviceName},
                      DeviceCase{"Empty", std::string(), texts::defaultDeviceName},
                      DeviceCase{"Given", std::string("Anna's MacBook Pro"), "Anna's MacBook Pro"},
                      DeviceCase{"NonAscii", std::string("安娜 的电脑"), "安娜 的电脑"}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts from an environment that already holds both control variables, as when the program was
// itself started by such a parent. Stale values must be replaced, since a duplicate name leaves it
// open which one the child reads.
TEST_F(ModelTest, EnvironmentIsOursWithBothControlVariablesReplaced) {
    h.system->env = {{"HOME", "/home/anna"},
                     {"PHOTO_CONTROL_TOKEN", "stale-token"},
                     {"LANG", "zh_CN.UTF-8"},
                     {"PHOTO_CONTROL_PARENT", "1"},
                     {"PATH", "/usr/bin:/bin"}};
    h.system->pid = 31337;
    auto& m = make();
    m.start();
    ASSERT_EQ(h.launcher->plans.size(), 1u);
    const auto& plan = h.launcher->plans[0];
    int tokens = 0, parents = 0;
    EXPECT_EQ(envValue(plan, "PHOTO_CONTROL_TOKEN", &tokens), m.controlToken());
    // The parent variable carries this process's own id, written in decimal.
    EXPECT_EQ(envValue(plan, "PHOTO_CONTROL_PARENT", &parents), "31337");
    EXPECT_EQ(tokens, 1);
    EXPECT_EQ(parents, 1);
    std::map<std::string, std::string> others;
    for (const auto& [k, v] : plan.environment)
        if (k != "PHOTO_CONTROL_TOKEN" && k != "PHOTO_CONTROL_PARENT")
            others[k] = v;
    EXPECT_EQ(others,
              (std::map<std::string, std::string>{
                  {"HOME", "/home/anna"}, {"LANG", "zh_CN.UTF-8"}, {"PATH", "/usr/bin:/bin"}}));
    // Three inherited variables plus the two control variables. The map above would hide a
    // duplicate, so the list's size is checked too.
    EXPECT_EQ(plan.environment.size(), 5u);
}

// The other half of the rule: variables that were absent are added, which turns the two inherited
// entries into four.
TEST_F(ModelTest, EnvironmentWithoutControlVariablesGainsBoth) {
    auto& m = make();
    m.start();
    ASSERT_EQ(h.launcher->plans.size(), 1u);
    const auto& plan = h.launcher->plans[0];
    EXPECT_EQ(envValue(plan, "PHOTO_CONTROL_TOKEN"), m.controlToken());
    EXPECT_EQ(envValue(plan, "PHOTO_CONTROL_PARENT"), "777");
    EXPECT_EQ(envValue(plan, "HOME"), "/home/anna");
    EXPECT_EQ(envValue(plan, "LANG"), "zh_CN.UTF-8");
    EXPECT_EQ(plan.environment.size(), 4u);
}

// ---- control token ----

bool isUpperHex64(const std::string& t) {
    return t.size() == 64 && std::all_of(t.begin(), t.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

std::string withoutHyphens(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
    return s;
}

// A UUID has 36 characters, 4 of them hyphens, so two of them give 64 hex digits. Three attempts
// therefore use six UUIDs, and attempt i uses numbers 2i and 2i + 1.
TEST_F(ModelTest, TokenIsTwoUuidsWithoutHyphensNewForEveryLaunchAttempt) {
    auto& m = make();
    std::vector<std::string> tokens;

    m.start(); // launched
    tokens.push_back(m.controlToken());
    // A running host would make the next start do nothing, so this one is ended and its exit
    // handled before the second attempt.
    h.launcher->last()->exit();
    h.mainQueue->runAll();

    h.launcher->refuse = true;
    m.start(); // refused: the token is replaced all the same
    tokens.push_back(m.controlToken());

    h.launcher->refuse = false;
    m.start(invite75);
    tokens.push_back(m.controlToken());

    ASSERT_EQ(system->uuids.size(), 6u);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_TRUE(isUpperHex64(tokens[i])) << tokens[i];
        EXPECT_EQ(tokens[i],
                  withoutHyphens(system->uuids[2 * i]) + withoutHyphens(system->uuids[2 * i + 1]));
    }
    EXPECT_NE(tokens[0], tokens[1]);
    EXPECT_NE(tokens[1], tokens[2]);
    EXPECT_NE(tokens[0], tokens[2]);
    // The plan of the refused attempt is recorded as well, and it already carried the new token.
    EXPECT_EQ(envValue(h.launcher->plans[1], "PHOTO_CONTROL_TOKEN"), tokens[1]);
}

// ---- failures ----

TEST_F(ModelTest, RefusedLaunchClearsBusyThenShowsTheText) {
    // Setting refuse makes the launcher fail after it has been given the plan, so the token exists
    // but no child does.
    h.launcher->refuse = true;
    auto& m = make();
    m.start();
    // Busy is cleared before the text appears, so whoever reacts to the error finds a model that
    // is no longer starting.
    EXPECT_EQ(taken(),
              (Log{errorWas(""), busyWas(true), busyWas(false), errorWas(texts::launchRefused)}));
    EXPECT_EQ(m.recordedProcess(), nullptr);
    EXPECT_EQ(m.idleAssertionId(), 0u);
    // The idle assertion is taken after a successful launch, so a refusal has nothing to release.
    EXPECT_TRUE(h.inhibitor->reasons.empty());
    EXPECT_TRUE(h.background->jobs.empty());
    EXPECT_TRUE(isUpperHex64(m.controlToken()));
}

// A failed attempt must not overwrite what belongs to the earlier host, whose exit work still has
// to find its process and assertion.
TEST_F(ModelTest, RefusedLaunchKeepsTheRecordedProcessAndAssertion) {
    auto& m = make();
    auto old = online();
    const auto assertion = m.idleAssertionId();
    const auto jobs = h.background->jobs.size();
    // A process that has ended no longer blocks start(), even while it is still recorded; that is
    // how this attempt gets as far as the launcher.
    old->exit(); // reaped, but its main-thread work has not run yet
    h.launcher->refuse = true;
    taken();

    m.start();

    EXPECT_EQ(m.recordedProcess(), old);
    EXPECT_EQ(m.idleAssertionId(), assertion);
    EXPECT_EQ(h.inhibitor->reasons.size(), 1u);
    EXPECT_EQ(h.background->jobs.size(), jobs);
    EXPECT_EQ(taken(),
              (Log{errorWas(""), busyWas(true), busyWas(false), errorWas(texts::launchRefused)}));
}

// Writing the invite and closing the pipe can fail separately. The host is not properly told of
// its invite in either case, so both are treated alike.
struct InviteFailureCase {
    const char* name;
    bool failWrite;
    bool failClose;
};

class InviteHandOverFailure : public ModelTest,
                              public ::testing::WithParamInterface<InviteFailureCase> {};

// The child did start here, unlike in a refused launch. It has to be terminated, or a host nobody
// records would go on holding the library.
TEST_P(InviteHandOverFailure, IsALaunchFailureAndTheChildIsTerminated) {
    auto& m = make();
    h.launcher->configure = [&](fakes::FakeChild& c) {
        c.failWrite = GetParam().failWrite;
        c.failClose = GetParam().failClose;
    };
    m.start(invite75);
    auto child = h.launcher->last();
    ASSERT_TRUE(child);
    // The same events as for a refused launch, and no assertion entry: the invite is handed over
    // before the assertion is taken.
    EXPECT_EQ(taken(),
              (Log{errorWas(""), busyWas(true), busyWas(false), errorWas(texts::launchRefused)}));
    EXPECT_EQ(m.recordedProcess(), nullptr);
    EXPECT_EQ(m.idleAssertionId(), 0u);
    EXPECT_TRUE(h.inhibitor->reasons.empty());
    EXPECT_TRUE(h.background->jobs.empty()) << "no reader";
    EXPECT_GE(child->terminateCount, 1);
    EXPECT_TRUE(child->exited);

    // Its exit, handled later, finds no recorded host of its own.
    h.mainQueue->runAll();
    EXPECT_EQ(taken(), Log{});
    EXPECT_EQ(m.error.get(), texts::launchRefused);
}

INSTANTIATE_TEST_SUITE_P(Failures, InviteHandOverFailure,
                         ::testing::Values(InviteFailureCase{"WriteFails", true, false},
                                           InviteFailureCase{"CloseFails", false, true},
                                           InviteFailureCase{"BothFail", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Combines both situations: an earlier host that has exited but is still recorded, and a new child
// that fails at the invite. The new child must not take the old one's place.
TEST_F(ModelTest, FailedInviteHandOverKeepsAnEarlierRecordedHost) {
    auto& m = make();
    auto old = online();
    old->exit(); // its main-thread work is still queued
    h.launcher->configure = [](fakes::FakeChild& c) { c.failWrite = true; };
    m.start(invite75);
    auto failed = h.launcher->last();
    ASSERT_NE(failed, old);
    EXPECT_EQ(m.recordedProcess(), old);
    taken();
    // The earlier host's work still applies; the failed child's does not.
    h.mainQueue->runAll();
    // Two exits were queued, and the recorded process tells them apart. The old host's work
    // matches, so it clears the record and shows the stopped text.
    EXPECT_EQ(m.recordedProcess(), nullptr);
    EXPECT_EQ(m.error.get(), texts::hostStopped);
}

// The line feed ends the invite for a host that reads a line, and closing the input tells it that
// nothing more will follow.
TEST_F(ModelTest, InviteIsWrittenWithOneLineFeedAndTheInputClosed) {
    auto& m = make();
    m.start(invite75);
    auto child = h.launcher->last();
    ASSERT_TRUE(child);
    EXPECT_EQ(child->input, invite75 + "\n");
    EXPECT_TRUE(child->inputClosed);
    EXPECT_EQ(m.recordedProcess(), child);
    EXPECT_EQ(m.error.get(), "");
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(h.background->jobs.size(), 1u);
}

// No pipe is requested at all, so there is no input to close and inputClosed stays false.
TEST_F(ModelTest, WithoutAnInviteNothingIsWrittenToTheChild) {
    make().start();
    auto child = h.launcher->last();
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->plan.inputPipe);
    EXPECT_EQ(child->input, "");
    EXPECT_FALSE(child->inputClosed);
}

// Keeping the machine awake is a convenience, so failing to do so must not stop the launch or show
// an error.
TEST_F(ModelTest, FailedIdleAssertionIsNotReported) {
    h.inhibitor->fails = true;
    auto& m = make();
    m.start();
    EXPECT_EQ(m.recordedProcess(), h.launcher->last());
    EXPECT_EQ(m.idleAssertionId(), 0u);
    EXPECT_EQ(m.error.get(), "");
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(h.background->jobs.size(), 1u);
    // Nothing to release later either.
    m.stop();
    h.mainQueue->runAll();
    // Id 0 stands for no assertion. Neither stop nor the exit handler may pass it on to be
    // released.
    EXPECT_TRUE(h.inhibitor->released.empty());
}

// ---- the host exits ----

TEST_F(ModelTest, HostExitResetsEveryFieldInOrder) {
    auto& m = make();
    auto child = serving(onlineBody);
    ASSERT_EQ(m.status.get(), onlineStatus);
    ASSERT_EQ(m.idleAssertionId(), 1u);
    // Adds the state of process and port to the timer's log entry. Both are expected to be gone by
    // then.
    std::static_pointer_cast<LoggingTimer>(m.pollTimer())->note = [&] {
        return std::string(m.recordedProcess() ? " process" : " no-process") +
               (m.controlPort() ? " port" : " no-port");
    };
    // Whoever is told of the empty status must already see no process, no port and a stopped
    // timer, not half of the old state.
    auto sub = m.status.subscribe([&](const auto&) {
        EXPECT_EQ(m.recordedProcess(), nullptr);
        EXPECT_EQ(m.controlPort(), std::nullopt);
        EXPECT_FALSE(m.pollTimer()->isValid());
    });
    taken();

    child->exit();
    EXPECT_EQ(taken(), Log{}) << "nothing happens off the main thread";
    h.mainQueue->runAll();

    // The error comes last, when busy is off and the assertion is released, so the model is ready
    // for another start once the text is shown.
    EXPECT_EQ(taken(), (Log{"invalidate no-process no-port", statusWas(std::nullopt),
                            busyWas(false), "release#1", errorWas(texts::hostStopped)}));
    EXPECT_EQ(m.idleAssertionId(), 0u);
    EXPECT_TRUE(h.inhibitor->held.empty());
    EXPECT_NE(m.pollTimer(), nullptr) << "the property keeps the invalidated timer";
    EXPECT_EQ(h.timers->validCount(), 0u);
}

// The host had not announced itself, so there is no poll timer and no invalidate entry; the other
// steps are the same.
TEST_F(ModelTest, HostExitWhileStartingResetsTheSameWay) {
    auto& m = make();
    m.start();
    auto child = h.launcher->last();
    taken();
    child->exit();
    h.mainQueue->runAll();
    EXPECT_EQ(taken(), (Log{statusWas(std::nullopt), busyWas(false), "release#1",
                            errorWas(texts::hostStopped)}));
    EXPECT_EQ(m.recordedProcess(), nullptr);
}

// Start is allowed as soon as the old process has ended, without waiting for its handler. The new
// launch must then cope with leftovers, and the handler with a new host.
TEST_F(ModelTest, LaunchAfterExitButBeforeItsHandlerRanStartsANewHost) {
    auto& m = make();
    auto old = online();
    old->exit();
    taken();

    m.start();
    auto fresh = h.launcher->last();
    ASSERT_NE(fresh, old);
    EXPECT_EQ(m.recordedProcess(), fresh);
    // The old id was still recorded: it is released before the new one is taken.
    EXPECT_EQ(taken(), (Log{errorWas(""), busyWas(true), "release#1", "assert#2"}));
    // Just one assertion is held. Overwriting the old id without releasing it would keep the
    // machine awake after the last host has gone.
    EXPECT_EQ(h.inhibitor->held, (std::set<std::uint32_t>{2}));

    // The old host's late work finds another process and does nothing.
    h.mainQueue->runAll();
    EXPECT_EQ(taken(), Log{});
    EXPECT_EQ(m.recordedProcess(), fresh);
    EXPECT_TRUE(m.busy.get());
    EXPECT_EQ(m.idleAssertionId(), 2u);
}

// ---- stop ----

TEST_F(ModelTest, StopInvalidatesTerminatesReleasesAndPublishesNothing) {
    auto& m = make();
    auto child = serving(onlineBody);
    taken();
    // Counts assignments as well as events, so writing an unchanged value during stop would be
    // noticed too.
    const auto willChanges = recorder->willChanges;

    m.stop();

    EXPECT_EQ(taken(), (Log{"invalidate", "release#1"}));
    EXPECT_EQ(recorder->willChanges, willChanges);
    EXPECT_EQ(child->terminateCount, 1);
    EXPECT_EQ(m.recordedProcess(), child) << "stop does not forget the host";
    EXPECT_EQ(m.controlPort(), 5001);
    EXPECT_EQ(m.idleAssertionId(), 0u);
    EXPECT_EQ(m.status.get(), onlineStatus);
    EXPECT_TRUE(child->boundedWaits.empty()) << "stop does not wait";

    // Then the exit handler runs as usual.
    h.mainQueue->runAll();
    // The handler invalidates the timer a second time, which does no harm, but releases nothing
    // because stop has already reset the id to 0.
    EXPECT_EQ(taken(), (Log{"invalidate", statusWas(std::nullopt), busyWas(false),
                            errorWas(texts::hostStopped)}));
}

// Stop may be called repeatedly, also between the exit and its handler. Releasing the same
// assertion twice must not happen, so the id is cleared on the first call.
TEST_F(ModelTest, StopTwiceFindsNoAssertionTheSecondTime) {
    auto& m = make();
    auto child = serving(onlineBody);
    taken();
    m.stop();
    m.stop(); // the host has exited; its handler has not run yet
    EXPECT_EQ(taken(), (Log{"invalidate", "release#1", "invalidate"}));
    EXPECT_EQ(h.inhibitor->released, (std::vector<std::uint32_t>{1}));
    // The process is still recorded at the second call, so it is asked to end again. The third
    // call comes after the handler and leaves the count at 2.
    EXPECT_EQ(child->terminateCount, 2);
    EXPECT_EQ(child->killCount, 0);
    EXPECT_EQ(h.mainQueue->runAll(), 1) << "one exit, handled once";
    EXPECT_EQ(taken(), (Log{"invalidate", statusWas(std::nullopt), busyWas(false),
                            errorWas(texts::hostStopped)}));
    // And once more after the handler: no host, no assertion, nothing published.
    m.stop();
    EXPECT_EQ(taken(), (Log{"invalidate"}));
    EXPECT_EQ(child->terminateCount, 2);
    EXPECT_EQ(m.error.get(), texts::hostStopped);
}

// No timer was ever made here, so not even an invalidate entry appears, and the error from an
// earlier failure stays visible.
TEST_F(ModelTest, StopWithNoHostChangesNothing) {
    auto& m = make();
    m.error = std::string(texts::launchRefused);
    taken();
    m.stop();
    EXPECT_EQ(taken(), Log{});
    EXPECT_EQ(m.error.get(), texts::launchRefused);
    EXPECT_TRUE(h.inhibitor->released.empty());
}

TEST_F(ModelTest, StopOfAHostThatIgnoresTerminateLeavesItRecorded) {
    // Set before the host is launched, since the launcher applies it to the child as it is
    // created.
    h.launcher->configure = [](fakes::FakeChild& c) { c.exitsOnTerminate = false; };
    auto& m = make();
    auto child = online();
    m.stop();
    h.mainQueue->runAll();
    // Only a real exit clears the record. Stop does not escalate to a kill, yet the idle assertion
    // is released straight away.
    EXPECT_EQ(m.recordedProcess(), child);
    EXPECT_TRUE(child->isRunning());
    EXPECT_EQ(child->killCount, 0);
    EXPECT_EQ(m.idleAssertionId(), 0u);
}

} // namespace
} // namespace oskeltra::modeltest
