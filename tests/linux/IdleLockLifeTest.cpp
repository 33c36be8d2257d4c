// The idle-sleep lock as the model and the shell take and drop it over a host's life, on the
// real D-Bus inhibitor talking to the fake portal and login manager on private buses.
#include "PrivateBus.h"
#include "app/Desktop.h"
#include "app/DesktopDelegate.h"
#include "platform/linux/DbusIdleSleepInhibitor.h"
#include "platform/linux/SingleInstance.h"
#include "platform/posix/QuitSignals.h"
#include "tests/support/Fakes.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace oskeltra {
namespace {

using namespace std::chrono_literals;
using Record = std::vector<std::string>;

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString lockReason = QString::fromUtf8("Oskeltra在线等待手机上传");
constexpr const char* libraryRoot = "/home/anna/Pictures/Oskeltra";

// Generous: a logind lock's release reaches the fake on its next turn of the event loop.
constexpr auto recordLimit = 5s;
// Long enough for a fake to notice a lock dropped early or a call made late.
constexpr auto calm = 300ms;
constexpr int loopLimitMs = 10000;

// The portal's "Inhibit|window|flags|reason|token|path" and "Close|path" as "take N" and
// "release N", N counting distinct request handles; any other call stays as recorded.
Record portalLocks(const QStringList& events) {
    Record locks;
    QStringList handles;
    for (const QString& event : events) {
        const QStringList field = event.split(QLatin1Char('|'));
        if (field.size() == 6 && field[0] == QStringLiteral("Inhibit") && field[1].isEmpty() &&
            field[2] == QStringLiteral("4") && field[3] == lockReason && !field[4].isEmpty() &&
            field[4] != QStringLiteral("<not s>") && !handles.contains(field[5])) {
            handles << field[5];
            locks.push_back("take " + std::to_string(handles.size()));
        } else if (field.size() == 2 && field[0] == QStringLiteral("Close") &&
                   handles.contains(field[1])) {
            locks.push_back("release " + std::to_string(handles.indexOf(field[1]) + 1));
        } else {
            locks.push_back(event.toStdString());
        }
    }
    return locks;
}

// logind's "Inhibit|what|who|why|mode|N" and "Released|N" alike, N being its lock number.
Record logindLocks(const QStringList& events) {
    Record locks;
    for (const QString& event : events) {
        const QStringList field = event.split(QLatin1Char('|'));
        if (field.size() == 6 && field[0] == QStringLiteral("Inhibit") &&
            field[1] == QStringLiteral("idle") && field[2] == QStringLiteral("Oskeltra") &&
            field[3] == lockReason && field[4] == QStringLiteral("block"))
            locks.push_back("take " + field[5].toStdString());
        else if (field.size() == 2 && field[0] == QStringLiteral("Released"))
            locks.push_back("release " + field[1].toStdString());
        else
            locks.push_back(event.toStdString());
    }
    return locks;
}

// HangingPortal: a portal that takes every call and never answers, logind behind it.
enum class Services { PortalAndLogind, LogindOnly, Neither, HangingPortal };
enum class Ending { HostExits, Stop, QuitItem, Sigterm };

std::string nameOf(Services services) {
    switch (services) {
    case Services::PortalAndLogind:
        return "PortalAndLogind";
    case Services::LogindOnly:
        return "LogindOnly";
    case Services::Neither:
        return "Neither";
    case Services::HangingPortal:
        return "HangingPortal";
    }
    return "?";
}

std::string nameOf(Ending ending) {
    switch (ending) {
    case Ending::HostExits:
        return "HostExits";
    case Ending::Stop:
        return "Stop";
    case Ending::QuitItem:
        return "QuitItem";
    case Ending::Sigterm:
        return "Sigterm";
    }
    return "?";
}

// The delegate on the harness's fakes, but for a real inhibitor on two private buses that
// stand in for the session and the system bus, wired to the application as the program is.
class LockLife : public ::testing::TestWithParam<std::tuple<Services, Ending>>,
                 protected test::PrivateBuses {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        ASSERT_TRUE(runtime.isValid());
        ASSERT_NO_FATAL_FAILURE(startBuses(directory.path()));

        if (services() == Services::PortalAndLogind || services() == Services::HangingPortal) {
            portal = std::make_unique<test::FakeService>(
                QStringLiteral(OSKELTRA_FAKE_PORTAL), sessionBus->address(),
                services() == Services::HangingPortal ? QStringList{QStringLiteral("--hang")}
                                                      : QStringList{});
            ASSERT_TRUE(portal->isReady());
        }
        if (services() != Services::Neither) {
            logind = std::make_unique<test::FakeService>(QStringLiteral(OSKELTRA_FAKE_LOGIND),
                                                         systemBus->address());
            ASSERT_TRUE(logind->isReady());
        }

        h.defaults->values[LibraryModel::libraryDirectoryKey] = libraryRoot;
        inhibitor = std::make_shared<DbusIdleSleepInhibitor>(*session, *system);
        auto ports = h.ports();
        ports.inhibitor = inhibitor;
        delegate = std::make_unique<DesktopDelegate>(ports);
        Desktop::wire(*qobject_cast<QApplication*>(QCoreApplication::instance()), *delegate,
                      instance, quitSignals);
    }

    void TearDown() override {
        // The inhibitor talks over our connections, which go with the buses.
        delegate.reset();
        inhibitor.reset();
        portal.reset();
        logind.reset();
        stopBuses();
        QCoreApplication::processEvents();
    }

    Services services() const { return std::get<0>(GetParam()); }
    Ending ending() const { return std::get<1>(GetParam()); }
    LibraryModel& model() const { return delegate->libraryModel(); }
    Record ifLocking(Record record) const {
        return services() == Services::Neither ? Record{} : record;
    }

    void launch() {
        delegate->applicationDidFinishLaunching();
        h.mainQueue->runAll();
    }

    // The program's loop with `trigger` run inside it, then the termination steps once more,
    // as the entry runs them after the loop returns. False when the loop did not end.
    bool quitFromTheLoop(std::function<void()> trigger) {
        bool limitReached = false;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&limitReached] {
            limitReached = true;
            QCoreApplication::exit(1);
        });
        limit.start(loopLimitMs);
        QTimer::singleShot(0, qApp, std::move(trigger));
        QApplication::exec();
        delegate->applicationWillTerminate();
        return !limitReached;
    }

    bool quitFromTheItem() {
        return quitFromTheLoop([this] { delegate->quit(); });
    }

    // Stop and quit must drop the lock themselves: at quit the process ends before the
    // host's exit could reach the model, so that stays queued until the test runs it.
    void end(Ending how) {
        switch (how) {
        case Ending::HostExits:
            h.launcher->last()->exit();
            h.mainQueue->runAll();
            break;
        case Ending::Stop:
            model().stop();
            break;
        case Ending::QuitItem:
            EXPECT_TRUE(quitFromTheItem());
            break;
        case Ending::Sigterm:
            EXPECT_TRUE(quitFromTheLoop([] { ::raise(SIGTERM); }));
            break;
        }
    }

    // The locks the service in charge saw: the portal where it runs, else logind.
    Record locks() {
        switch (services()) {
        case Services::PortalAndLogind:
            return portalLocks(test::recordedEvents(*session, portalService));
        case Services::LogindOnly:
        case Services::HangingPortal:
            return logindLocks(test::recordedEvents(*system, logindService));
        case Services::Neither:
            break;
        }
        return {};
    }

    // Waits for the record to read `expected` and to stay so a while; the record seen last.
    Record settleOn(const Record& expected) {
        const QDeadlineTimer deadline(recordLimit);
        Record seen = locks();
        // The loop turns meanwhile: the inhibitor's answers arrive through it.
        while (seen != expected && !deadline.hasExpired()) {
            test::spinFor(20ms);
            seen = locks();
        }
        const QDeadlineTimer quiet(calm);
        while (seen == expected && !quiet.hasExpired()) {
            test::spinFor(20ms);
            seen = locks();
        }
        return seen;
    }

    // Whatever the inhibitor still holds goes with it: a lock the model forgot shows up here.
    void dropTheInhibitor() {
        const std::weak_ptr<DbusIdleSleepInhibitor> watched = inhibitor;
        delegate.reset();
        inhibitor.reset();
        ASSERT_TRUE(watched.expired()) << "something still holds the inhibitor";
    }

    void expectLogindUnasked() {
        if (services() != Services::PortalAndLogind)
            return;
        const QStringList asked = test::recordedEvents(*system, logindService);
        EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char('\n')).toStdString();
    }

    QTemporaryDir directory;
    QTemporaryDir runtime;
    std::unique_ptr<test::FakeService> portal;
    std::unique_ptr<test::FakeService> logind;

    fakes::Harness h;
    std::shared_ptr<DbusIdleSleepInhibitor> inhibitor;
    SingleInstance instance{runtime.path()};
    QuitSignals quitSignals;
    std::unique_ptr<DesktopDelegate> delegate;
};

std::string caseName(const ::testing::TestParamInfo<std::tuple<Services, Ending>>& info) {
    return nameOf(std::get<0>(info.param)) + "_" + nameOf(std::get<1>(info.param));
}

const auto everyService =
    ::testing::Values(Services::PortalAndLogind, Services::LogindOnly, Services::Neither);

using LockEnding = LockLife;

TEST_P(LockEnding, IsTakenAtLaunchHeldWhileTheHostLivesAndReleasedOnceAtItsEnd) {
    launch();

    ASSERT_EQ(h.launcher->children.size(), 1u) << "the host starts whatever the lock";
    // The id is taken when the request goes out, whoever answers it.
    EXPECT_NE(model().idleAssertionId(), 0u);
    EXPECT_EQ(settleOn(ifLocking({"take 1"})), ifLocking({"take 1"}));

    end(ending());

    EXPECT_EQ(model().idleAssertionId(), 0u);
    EXPECT_EQ(settleOn(ifLocking({"take 1", "release 1"})), ifLocking({"take 1", "release 1"}));
    h.mainQueue->runAll();
    EXPECT_FALSE(h.launcher->last()->isRunning());

    // The run goes on to its quit, and the inhibitor's end would drop a lock still held.
    if (ending() == Ending::HostExits || ending() == Ending::Stop) {
        EXPECT_TRUE(quitFromTheItem());
    }
    h.mainQueue->runAll();
    dropTheInhibitor();
    EXPECT_EQ(settleOn(ifLocking({"take 1", "release 1"})), ifLocking({"take 1", "release 1"}));
    expectLogindUnasked();
}

INSTANTIATE_TEST_SUITE_P(Endings, LockEnding,
                         ::testing::Combine(everyService,
                                            ::testing::Values(Ending::HostExits, Ending::Stop,
                                                              Ending::QuitItem, Ending::Sigterm)),
                         caseName);

using Relaunch = LockLife;

TEST_P(Relaunch, TakesANewLockThatLastsUntilQuit) {
    launch();
    ASSERT_EQ(settleOn(ifLocking({"take 1"})), ifLocking({"take 1"}));
    end(ending());
    ASSERT_EQ(settleOn(ifLocking({"take 1", "release 1"})), ifLocking({"take 1", "release 1"}));
    h.mainQueue->runAll();

    model().start();

    ASSERT_EQ(h.launcher->children.size(), 2u);
    EXPECT_TRUE(h.launcher->last()->isRunning());
    EXPECT_NE(model().idleAssertionId(), 0u);
    const Record relaunched = ifLocking({"take 1", "release 1", "take 2"});
    EXPECT_EQ(settleOn(relaunched), relaunched);

    EXPECT_TRUE(quitFromTheItem());

    const Record quit = ifLocking({"take 1", "release 1", "take 2", "release 2"});
    EXPECT_EQ(model().idleAssertionId(), 0u);
    EXPECT_EQ(settleOn(quit), quit);
    h.mainQueue->runAll();
    dropTheInhibitor();
    EXPECT_EQ(settleOn(quit), quit);
    expectLogindUnasked();
}

INSTANTIATE_TEST_SUITE_P(AfterTheFirstHost, Relaunch,
                         ::testing::Combine(everyService,
                                            ::testing::Values(Ending::HostExits, Ending::Stop)),
                         caseName);

// The window's loop keeps turning while the portal sits on the request: the host is
// launched at once, and logind takes the lock once the portal's two seconds are up.
using HangingPortal = LockLife;

TEST_P(HangingPortal, LeavesTheWindowResponsiveWhileAHostIsLaunched) {
    int ticks = 0;
    qint64 longestGap = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
        ++ticks;
    });
    watch.start(20);

    launch();
    ASSERT_EQ(h.launcher->children.size(), 1u);
    EXPECT_NE(model().idleAssertionId(), 0u);
    EXPECT_EQ(inhibitor->pendingRequests(), 1u) << "the portal has not answered";
    EXPECT_TRUE(model().busy.get());
    EXPECT_EQ(settleOn({"take 1"}), Record{"take 1"});
    watch.stop();
    longestGap = std::max(longestGap, clock.elapsed() - last);
    // Two seconds of a blocked loop would show as one gap; a turning loop ticks on.
    EXPECT_GT(ticks, 20);
    EXPECT_LT(longestGap, 1000) << "the loop stood still for " << longestGap << " ms";

    end(ending());
    EXPECT_EQ(settleOn({"take 1", "release 1"}), (Record{"take 1", "release 1"}));
    h.mainQueue->runAll();
    EXPECT_TRUE(quitFromTheItem());
    h.mainQueue->runAll();
    dropTheInhibitor();
}

INSTANTIATE_TEST_SUITE_P(PortalNeverAnswers, HangingPortal,
                         ::testing::Combine(::testing::Values(Services::HangingPortal),
                                            ::testing::Values(Ending::Stop)),
                         caseName);

} // namespace
} // namespace oskeltra

// The delegate builds widgets; no display exists, and listing the tests must work alike.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
