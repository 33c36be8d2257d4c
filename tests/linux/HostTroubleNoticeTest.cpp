// A real host killed while the window is hidden: the shell on the real launcher, HTTP session,
// timers and notifications adapter, the notice reaching a fake notification server on a
// private session bus.
#include "PrivateBus.h"
#include "app/DesktopDelegate.h"
#include "model/Texts.h"
#include "platform/linux/DbusDesktopNotifier.h"
#include "platform/linux/LinuxProcessLauncher.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/posix/SocketHttpSessionFactory.h"
#include "platform/posix/ThreadBackgroundQueue.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtTimerFactory.h"
#include "tests/support/Fakes.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace oskeltra {
namespace {

using namespace std::chrono_literals;

// Runs one scenario twice, each time on a fresh private bus, fake notification server and
// delegate. The test launches, hides the window, kills the host by its pid and then judges the
// outcome from two sides: the event record kept by the server, read over a connection of the
// test's own, and the id the notifier says it is showing. The parameter decides how the notice is
// taken back. Progress depends on the Qt event loop turning, so the test waits by spinning the
// loop, and the delegate must be gone before the notifier, server and bus it relies on.
const QString serverName = QStringLiteral("org.freedesktop.Notifications");
// Generous: a real host starts, and a notice travels through two processes and a bus.
constexpr auto limit = 15s;
// Long enough for a second notice sent by mistake to arrive.
constexpr auto calm = 1s;

// Reports a tray host whatever the desktop has, so the test can wait for the status item and close
// the window into it. The answer is constant, so the change callback is dropped.
class XEmbedTray : public TrayProbe {
public:
    Host current() override { return Host::XEmbed; }
    void onChange(std::function<void()>) override {}
};

std::string lines(const QStringList& events) {
    return events.join(QLatin1Char('\n')).toStdString();
}

enum class Way { RetryButton, WindowShown };

class HostTroubleNotice : public ::testing::TestWithParam<Way> {
protected:
    // A failed ASSERT returns from here and skips the test body, but TearDown still runs, possibly
    // with no delegate.
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        ASSERT_TRUE(QDir(directory.path()).mkdir(QStringLiteral("bus")));
        bus = std::make_unique<test::PrivateBus>(directory.filePath(QStringLiteral("bus")));
        ASSERT_TRUE(bus->isRunning());
        own = bus->connect();
        server = std::make_unique<test::FakeService>(QStringLiteral(OSKELTRA_FAKE_NOTIFICATIONS),
                                                     bus->address());
        ASSERT_TRUE(server->isReady());

        const std::string root = directory.filePath(QStringLiteral("Oskeltra")).toStdString();
        // Set before the delegate is built on these defaults. The path lies in the temporary
        // directory and is not created here.
        defaults->values[LibraryModel::libraryDirectoryKey] = root;
        LibraryModel::Ports ports;
        ports.mainQueue = std::make_shared<QtMainQueue>();
        ports.background = std::make_shared<ThreadBackgroundQueue>();
        ports.timers = std::make_shared<QtTimerFactory>();
        ports.launcher = std::make_shared<LinuxProcessLauncher>();
        ports.http = std::make_shared<SocketHttpSessionFactory>();
        ports.defaults = defaults;
        ports.loginItem = std::make_shared<fakes::FakeLoginItem>();
        ports.inhibitor = std::make_shared<fakes::FakeInhibitor>();
        // The build tree's Tavrin, found beside this program as beside the application.
        ports.system = std::make_shared<LinuxSystemInfo>();
        ports.desktop = std::make_shared<fakes::FakeDesktop>();
        ports.libraryLock = std::make_shared<fakes::FakeLibraryLock>();
        // Kept by the fixture as well as handed to the delegate, so that the test can read
        // shownId() from it.
        notifier = std::make_shared<DbusDesktopNotifier>(bus->address());
        delegate =
            std::make_unique<DesktopDelegate>(ports, std::make_shared<XEmbedTray>(), notifier);
    }

    // The host is a real process and could outlive the test, so one still recorded after
    // termination is killed and waited for. The resets then run from user to used: delegate,
    // notifier, server, connection, bus.
    void TearDown() override {
        if (delegate) {
            delegate->applicationWillTerminate();
            if (const auto process = model().recordedProcess()) {
                process->kill();
                process->waitUntilExit(5s);
            }
        }
        delegate.reset();
        notifier.reset();
        server.reset();
        own.reset();
        bus.reset();
        QCoreApplication::processEvents();
    }

    LibraryModel& model() const { return delegate->libraryModel(); }
    bool serving() const { return model().status.get().has_value() && !model().busy.get(); }
    // 0 stands for no recorded process; the test relies on this when it waits for a new host.
    std::int32_t hostPid() const {
        const auto process = model().recordedProcess();
        return process ? process->processIdentifier() : 0;
    }
    QStringList events() { return test::recordedEvents(*own, serverName); }
    QStringList notices() { return events().filter(QStringLiteral("Notify|")); }

    // Declared first, so destroyed last, after the members that use paths inside it.
    QTemporaryDir directory;
    std::unique_ptr<test::PrivateBus> bus;
    std::optional<QDBusConnection> own;
    std::unique_ptr<test::FakeService> server;
    std::shared_ptr<fakes::FakeDefaults> defaults = std::make_shared<fakes::FakeDefaults>();
    std::shared_ptr<DbusDesktopNotifier> notifier;
    std::unique_ptr<DesktopDelegate> delegate;
};

TEST_P(HostTroubleNotice, OneNoticeForAKilledHostTakenBackOnRetryOrWhenTheWindowShows) {
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(test::spinUntil([&] { return serving(); }, limit));
    // The tray icon comes with the launch's frames; closing hides to it only once it is there.
    ASSERT_TRUE(test::spinUntil([&] { return delegate->statusItem() != nullptr; }, limit));
    QWidget* window = delegate->mainWindow();
    window->close();
    test::spinFor(100ms);
    ASSERT_FALSE(window->isVisible());
    // Sets the baseline: a notice counted later must come from the kill.
    EXPECT_TRUE(notices().isEmpty()) << lines(events());

    const std::int32_t killed = hostPid();
    // kill() with 0 would signal the test's own process group, and a negative pid a group or more,
    // so a missing host has to stop the test here.
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_TRUE(test::spinUntil([&] { return notifier->shownId() != 0; }, limit))
        << lines(events());
    // Saved now because shownId() goes back to 0 once the notice is withdrawn, while the steps
    // below still need to name it.
    const uint id = notifier->shownId();
    test::spinFor(calm);
    const QStringList told = notices();
    ASSERT_EQ(told.size(), 1) << lines(events());
    // The bars on both sides make the name and the text match as two whole, adjacent fields.
    EXPECT_TRUE(told.front().contains(
        QStringLiteral("|Oskeltra|%1|").arg(QString::fromUtf8(texts::hostStopped))))
        << told.front().toStdString();

    if (GetParam() == Way::RetryButton) {
        // Asks the fake server, through its own control object, to act as if the notice's "retry"
        // action had been pressed.
        QDBusMessage click = QDBusMessage::createMethodCall(
            serverName, QStringLiteral("/org/oskeltra/Control"),
            QStringLiteral("org.oskeltra.Control"), QStringLiteral("Invoke"));
        click << id << QStringLiteral("retry");
        // A reply shows that the server took the call, not that a host started. The wait below
        // therefore wants a pid that is neither 0 nor the killed one, and a model that is serving.
        ASSERT_EQ(own->call(click).type(), QDBusMessage::ReplyMessage);
        // A new host, serving; the window stays hidden.
        ASSERT_TRUE(test::spinUntil(
            [&] { return hostPid() != 0 && hostPid() != killed && serving(); }, limit));
        EXPECT_FALSE(window->isVisible());
    } else {
        // The match is on a whole entry: for id 3 the record must hold exactly "Close|3".
        delegate->openWindow();
        ASSERT_TRUE(test::spinUntil(
            [&] { return events().contains(QStringLiteral("Close|%1").arg(id)); }, limit))
            << lines(events());
    }
    test::spinFor(calm);
    // Nothing else was told, and nothing of ours is left in the list.
    EXPECT_EQ(notices().size(), 1) << lines(events());
    EXPECT_EQ(notifier->shownId(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, HostTroubleNotice,
                         ::testing::Values(Way::RetryButton, Way::WindowShown),
                         [](const auto& info) {
                             // Replaces the numeric suffix, so a case reads as ".../RetryButton"
                             // instead of ".../0".
                             return info.param == Way::RetryButton ? "RetryButton" : "WindowShown";
                         });

} // namespace
} // namespace oskeltra

// The delegate builds widgets; no display exists, and listing the tests must work alike.
int main(int argc, char** argv) {
    // A platform already chosen by the caller is kept. The variable must be set before
    // QApplication is constructed, which is when Qt reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Oskeltra"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
