/*
 * Runs the tray probe against a fake panel watcher on a D-Bus daemon of the test's own and checks
 * which host it reports. SetUp exports the watcher object, but the service name is taken only in
 * startPanel, so a test decides whether a panel is there before or after the probe is made. The
 * watcher lives in a second thread, while the probe's answers and change callbacks arrive through
 * the test thread's event loop, which waitFor runs. The host flag is shared by both threads.
 */
#include "platform/linux/DesktopTrayProbe.h"

#include "tests/linux/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTemporaryDir>
#include <QThread>
#include <QtCore/qtestsupport_core.h>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace oskeltra {

// The panel's StatusNotifierWatcher as KDE and the AppIndicator extension export it.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
public:
    bool hostRegistered() const { return host; }
    // Atomic because the test thread writes it while the panel thread reads it to answer a
    // property request.
    std::atomic<bool> host = false;
Q_SIGNALS:
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
};

namespace traytest {

using test::PrivateBus;

class TrayProbeOnABus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        bus = std::make_unique<PrivateBus>(directory.path());
        if (!bus->isRunning())
            GTEST_SKIP() << "no dbus-daemon here";
        panelBus = bus->connect();
        // This exports the object without owning the watcher's name, so clients still see no panel
        // until startPanel.
        ASSERT_TRUE(panelBus->registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher,
                                             QDBusConnection::ExportAllProperties |
                                                 QDBusConnection::ExportAllSignals));
        // The watcher answers from its own thread: the probe's first question blocks.
        watcher->moveToThread(&panel);
        panel.start();
    }
    void TearDown() override {
        if (panelBus)
            panelBus->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        // SetUp may have skipped or failed before starting the thread. A blocking queued call
        // would then wait forever for a loop that never runs, and the watcher still belongs to
        // this thread, so it is deleted directly.
        if (!panel.isRunning()) {
            delete watcher;
            return;
        }
        // Gone in its own thread, as QtDBus wants of an exported object.
        QMetaObject::invokeMethod(
            watcher, [w = watcher] { delete w; }, Qt::BlockingQueuedConnection);
        // The blocking call has returned, so the watcher is already gone. The thread must be
        // joined here, since destroying a QThread that still runs aborts the program.
        panel.quit();
        panel.wait();
    }

    void startPanel(bool withHost) {
        // Set before the name appears, so that a probe which asks as soon as it sees the name
        // reads the right value.
        watcher->host = withHost;
        ASSERT_TRUE(panelBus->registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    }

    // Runs the loop until `done` or two seconds pass.
    template <typename F> bool waitFor(F done) { return QTest::qWaitFor(done, 2000); }

    // A probe once it has had the panel's first answer, which comes through the loop.
    std::unique_ptr<DesktopTrayProbe> makeProbe() {
        auto probe = std::make_unique<DesktopTrayProbe>(bus->connect(), false);
        EXPECT_FALSE(probe->known());
        EXPECT_TRUE(waitFor([&] { return probe->known(); }));
        return probe;
    }

    QTemporaryDir directory;
    std::unique_ptr<PrivateBus> bus;
    std::optional<QDBusConnection> panelBus;
    QThread panel;
    // A plain pointer, because the object has to be deleted in the panel's thread once that runs;
    // TearDown does it.
    FakeStatusNotifierWatcher* watcher = new FakeStatusNotifierWatcher;
};

TEST_F(TrayProbeOnABus, NoWatcherIsNoTray) {
    EXPECT_EQ(makeProbe()->current(), TrayProbe::Host::None);
}

TEST_F(TrayProbeOnABus, AWatcherWithoutAHostIsNoTray) {
    startPanel(false);
    EXPECT_EQ(makeProbe()->current(), TrayProbe::Host::None);
}

TEST_F(TrayProbeOnABus, AWatcherWithAHostIsAStatusNotifierTray) {
    startPanel(true);
    EXPECT_EQ(makeProbe()->current(), TrayProbe::Host::StatusNotifier);
}

TEST(TrayProbeWithoutABus, IsKnownAtOnceAsNoStatusNotifierTray) {
    // No connection was ever opened under this name, so the probe gets a disconnected bus. No
    // answer can come, and known() must hold without any event loop.
    DesktopTrayProbe probe(QDBusConnection(QStringLiteral("oskeltra-no-such-bus")), false);
    EXPECT_TRUE(probe.known());
    EXPECT_EQ(probe.current(), TrayProbe::Host::None);
}

TEST_F(TrayProbeOnABus, FollowsThePanelComingAndGoing) {
    auto probe = makeProbe();
    // Counted from after the first answer, which makeProbe has already waited for. Each step below
    // must add exactly one: a second callback for the same step could carry the count past the
    // awaited value and fail the wait.
    int changes = 0;
    probe->onChange([&] { ++changes; });
    ASSERT_EQ(probe->current(), TrayProbe::Host::None);

    // A panel starts (the extension is switched on).
    startPanel(true);
    ASSERT_TRUE(waitFor([&] { return changes == 1; })) << changes;
    EXPECT_EQ(probe->current(), TrayProbe::Host::StatusNotifier);

    // Its host leaves, but the watcher stays.
    watcher->host = false;
    // Queued, so the signal is emitted in the watcher's own thread. The flag is changed first,
    // because the signal carries no value and a reader has to ask for the property.
    QMetaObject::invokeMethod(watcher, &FakeStatusNotifierWatcher::StatusNotifierHostUnregistered,
                              Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return changes == 2; })) << changes;
    EXPECT_EQ(probe->current(), TrayProbe::Host::None);

    // It comes back, and then the whole panel goes.
    watcher->host = true;
    QMetaObject::invokeMethod(watcher, &FakeStatusNotifierWatcher::StatusNotifierHostRegistered,
                              Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return changes == 3; })) << changes;
    EXPECT_EQ(probe->current(), TrayProbe::Host::StatusNotifier);
    // Only the name goes: the object stays exported and its flag stays true, so None has to come
    // from the loss of the name.
    ASSERT_TRUE(panelBus->unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    ASSERT_TRUE(waitFor([&] { return changes == 4; })) << changes;
    EXPECT_EQ(probe->current(), TrayProbe::Host::None);
}

} // namespace traytest
} // namespace oskeltra

#include "DesktopTrayProbeTest.moc"
