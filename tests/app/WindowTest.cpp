/*
 * Checks the main window from launch to quit: its fixed shape, its icon and place, the ways back
 * to it after a close, and what a close does with and without a tray. The tests drive the
 * fixture's delegate by triggering menu actions and emitting tray signals by hand, then read the
 * result from the window itself and from counters such as windowsCreated() and terminateCount. One
 * window object lives through hiding, minimising and showing, so a pointer taken after launch()
 * can be compared later. The kind of tray is chosen before launch() where a test starts without
 * one.
 */
#include "app/AppTexts.h"
#include "tests/app/AppProcess.h"
#include "tests/app/Sandbox.h"
#include "tests/app/ShellFixture.h"
#include "ui/Icons.h"
#include "ui/LibraryView.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QtCore/qtestsupport_core.h>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace oskeltra {
namespace {

using WindowTest = ShellFixture;

TEST_F(WindowTest, LaunchShowsOneTitledFixedSizeWindowHoldingTheView) {
    launch();
    auto* window = delegate->mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), qs("Oskeltra"));
    EXPECT_EQ(delegate->windowsCreated(), 1);

    auto* view = window->findChild<LibraryView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(570, 378));
    EXPECT_EQ(window->width(), 570);

    // Titled, closable, minimisable; nothing offers to resize it.
    const auto flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const QSize before = window->size();
    window->resize(before + QSize(200, 150));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), before);
    EXPECT_EQ(view->size(), QSize(570, 378));
}

TEST_F(WindowTest, TheWindowTakesTheApplicationIconOnceItHasPainted) {
    // The application icon belongs to the whole process, so one left by an earlier test would
    // satisfy the wait below without this launch having set anything.
    QApplication::setWindowIcon(QIcon());
    launch();
    auto* window = delegate->mainWindow();
    ASSERT_NE(window, nullptr);
    // qWaitFor runs the event loop while it waits, which lets the window paint.
    // QWidget::windowIcon falls back to the application icon, so setting that one is enough to end
    // the wait.
    ASSERT_TRUE(QTest::qWaitFor([window] { return !window->windowIcon().isNull(); }, 5000));
    EXPECT_EQ(window->windowIcon().pixmap(32, 32).toImage(), appIcon().pixmap(32, 32).toImage());
    EXPECT_EQ(QApplication::windowIcon().pixmap(16, 16).toImage(),
              appIcon().pixmap(16, 16).toImage());
}

TEST_F(WindowTest, FirstWindowIsCentredOnTheScreen) {
    launch();
    auto* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    auto* window = delegate->mainWindow();
    // The frame is known only once the window is shown, so allow for its width.
    const QRect frame = window->frameGeometry();
    // Title bar and borders shift the client area against the frame, so half of the larger
    // difference is tolerated. A frame 4 pixels wider and 30 taller gives a slack of 30 and a
    // tolerance of 16; no frame gives 0 and a tolerance of 1, for integer rounding.
    const int slack = std::max(frame.width() - window->width(), frame.height() - window->height());
    const QPoint expected = screen->availableGeometry().center();
    const QPoint centre = frame.center();
    EXPECT_LE(std::abs(centre.x() - expected.x()), slack / 2 + 1) << centre.x();
    EXPECT_LE(std::abs(centre.y() - expected.y()), slack / 2 + 1) << centre.y();
}

// Every way the window is asked for, one after the other, each after closing it.
struct Reopen {
    const char* name;
    std::function<void(ShellFixture&, DesktopDelegate&)> ask;
};

class WindowReopen : public ShellFixture {
protected:
    void askAndExpectSameWindow(const Reopen& step) {
        SCOPED_TRACE(step.name);
        step.ask(*this, *delegate);
        ASSERT_EQ(delegate->mainWindow(), first);
        EXPECT_TRUE(first->isVisible());
        EXPECT_EQ(delegate->windowsCreated(), 1);
    }
    // Turns null if the window is destroyed, so a new window at the same address cannot pass for
    // the old one.
    QPointer<QWidget> first;
};

TEST_F(WindowReopen, EveryWayBackShowsTheSameWindow) {
    // Comes before launch() so that the second-launch step meets a primary instance and gets
    // Role::Secondary.
    claimPrimary();
    launch();
    first = delegate->mainWindow();
    ASSERT_NE(first, nullptr);

    // The first entry runs while the window is still up from launch(); the later ones find it
    // hidden, because the loop closes it after each step. Moving that entry down would lose the
    // case of opening a window that already shows.
    const Reopen steps[] = {
        {"open while shown", [](ShellFixture&, DesktopDelegate& d) { d.openWindow(); }},
        {"tray open item",
         [](ShellFixture& f, DesktopDelegate&) {
             f.statusMenuItem(qs(texts::openItem))->trigger();
         }},
        {"reopen with visible windows",
         [](ShellFixture&, DesktopDelegate& d) {
             EXPECT_FALSE(d.applicationShouldHandleReopen(true));
         }},
        {"reopen without visible windows",
         [](ShellFixture&, DesktopDelegate& d) {
             EXPECT_FALSE(d.applicationShouldHandleReopen(false));
         }},
        {"tray icon clicked",
         [](ShellFixture&, DesktopDelegate& d) {
             Q_EMIT d.statusItem()->activated(QSystemTrayIcon::Trigger);
         }},
        {"second launch",
         [](ShellFixture& f, DesktopDelegate&) {
             EXPECT_EQ(f.launchAgain(), SingleInstance::Role::Secondary);
         }},
    };
    for (const auto& step : steps) {
        askAndExpectSameWindow(step);
        first->close();
        ASSERT_FALSE(first->isVisible());
        // After the close the delegate must still hold the same object: hidden, not deleted and
        // not replaced.
        ASSERT_EQ(delegate->mainWindow(), first.data());
    }
    // Also while it is still open.
    askAndExpectSameWindow(steps[5]);
}

TEST_F(WindowTest, OnlyAPlainClickOnTheTrayIconOpensTheWindow) {
    launch();
    auto* window = delegate->mainWindow();
    const std::pair<QSystemTrayIcon::ActivationReason, bool> reasons[] = {
        {QSystemTrayIcon::Context, false},
        {QSystemTrayIcon::MiddleClick, false},
        {QSystemTrayIcon::Trigger, true},
    };
    for (auto [reason, opens] : reasons) {
        SCOPED_TRACE(static_cast<int>(reason));
        // Each reason starts from a hidden window. Left visible by launch(), it would fail the
        // Context case and let the Trigger case pass without the click doing anything.
        window->close();
        Q_EMIT delegate->statusItem()->activated(reason);
        EXPECT_EQ(window->isVisible(), opens);
    }
}

TEST_F(WindowTest, ClosingOnlyHidesAndTheApplicationKeepsRunning) {
    launch();
    QPointer<QWidget> window = delegate->mainWindow();
    QPointer<LibraryView> view = window->findChild<LibraryView*>();
    auto child = h.launcher->last();
    ASSERT_NE(child, nullptr);

    // Both start at values the checks below reject, so a timer that never fires fails the test
    // instead of passing it.
    int terminatedWhileRunning = -1;
    bool visibleWhileRunning = true;
    // Fires half way to the 600 ms limit, so the sample is taken after the close while the loop
    // still runs.
    QTimer::singleShot(300, [&] {
        terminatedWhileRunning = child->terminateCount;
        visibleWhileRunning = window && window->isVisible();
    });
    // The loop must still be running when the limit ends it.
    EXPECT_FALSE(runLoopUntilQuit([&] { window->close(); }, 600));
    EXPECT_EQ(terminatedWhileRunning, 0);
    EXPECT_FALSE(visibleWhileRunning);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(view.isNull());
    EXPECT_EQ(delegate->mainWindow(), window.data());
}

TEST_F(WindowTest, WithoutATrayTheWindowAndASecondLaunchStillReachEverything) {
    tray->host = TrayProbe::Host::None;
    claimPrimary();
    launch();
    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_EQ(delegate->statusItem()->contextMenu(), delegate->statusMenu());
    auto* window = delegate->mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(h.launcher->children.size(), 1u);

    window->close();
    EXPECT_EQ(launchAgain(), SingleInstance::Role::Secondary);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(delegate->windowsCreated(), 1);
    EXPECT_EQ(h.launcher->children.size(), 1u);
}

struct CloseCase {
    const char* name;
    TrayProbe::Host host;
    bool hides; // else it is minimised and stays in the taskbar
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CloseCase. Failures then print the case name instead of raw bytes.
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowClose : public ShellFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WindowClose, HidesIntoATrayAndOtherwiseMinimises) {
    tray->host = GetParam().host;
    launch();
    QWidget* window = delegate->mainWindow();
    auto child = h.launcher->last();
    ASSERT_NE(child, nullptr);
    // close() returns whether the close was accepted. With a tray it is, and the window hides;
    // without one the window refuses it and minimises instead.
    EXPECT_TRUE(window->close() == GetParam().hides);
    QCoreApplication::processEvents();
    // Qt counts a minimised window as visible, so NoTray expects both isVisible() and
    // isMinimized(), and the two tray cases expect neither.
    EXPECT_EQ(window->isVisible(), !GetParam().hides);
    EXPECT_EQ(window->isMinimized(), !GetParam().hides);
    // Either way the host and the process run on.
    EXPECT_EQ(child->terminateCount, 0);
    EXPECT_EQ(delegate->terminations(), 0);
    // And every way back brings the window up as it was.
    Q_EMIT delegate->statusItem()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(delegate->windowsCreated(), 1);
}

INSTANTIATE_TEST_SUITE_P(Trays, WindowClose,
                         ::testing::Values(CloseCase{"StatusNotifierHost",
                                                     TrayProbe::Host::StatusNotifier, true},
                                           CloseCase{"XEmbedTray", TrayProbe::Host::XEmbed, true},
                                           CloseCase{"NoTray", TrayProbe::Host::None, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ATrayThatGoesWhileTheWindowIsInItBringsTheWindowToTheTaskbar) {
    launch();
    QWidget* window = delegate->mainWindow();
    window->close();
    ASSERT_FALSE(window->isVisible());
    // The window is hidden and the tray that held its icon is now gone, so without a reaction the
    // user would see no way back to it.
    tray->set(TrayProbe::Host::None);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());

    // A tray that comes back is used from the next close on.
    window->showNormal();
    // A tray that appears must not hide an open window; it just turns the next close from
    // minimising back into hiding.
    tray->set(TrayProbe::Host::StatusNotifier);
    EXPECT_TRUE(window->isVisible());
    window->close();
    EXPECT_FALSE(window->isVisible());
}

// Without a tray a close is normally refused, so this covers the moment when the refusal has to be
// lifted. True from runLoopUntilQuit means the loop ended by a quit, before the 3000 ms limit.
TEST_F(WindowTest, WithoutATrayQuittingStillEndsTheProgram) {
    tray->host = TrayProbe::Host::None;
    launch();
    QPointer<QWidget> window = delegate->mainWindow();
    // Qt closes the windows on its way out; this one must not refuse.
    EXPECT_TRUE(runLoopUntilQuit([&] { mainMenuItem(qs(texts::quitItem))->trigger(); }, 3000));
    EXPECT_EQ(delegate->terminations(), 1);
}

TEST_F(WindowTest, WithoutATrayQtsOwnQuitStillEndsTheProgram) {
    // The session ending reaches the application as Qt's own quit, past our Quit item.
    tray->host = TrayProbe::Host::None;
    launch();
    EXPECT_TRUE(runLoopUntilQuit([] { QCoreApplication::quit(); }, 3000));
}

TEST_F(WindowTest, LaunchingTheProgramAgainShowsThisInstancesWindow) {
    claimPrimary();
    launch();
    auto* window = delegate->mainWindow();
    window->close();

    Sandbox sandbox;
    ASSERT_TRUE(sandbox.valid());
    // The second process gets its own sandbox except for the runtime directory. That one must be
    // this test's, since sharing it is what lets the new process reach the running instance.
    auto environment = sandbox.environment();
    for (auto& entry : environment)
        if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0)
            entry = "XDG_RUNTIME_DIR=" + runtime.path().toStdString();
    AppProcess again(environment, sandbox.logFile().toStdString());
    ASSERT_TRUE(again.started());
    (void)QTest::qWaitFor([&again] { return !again.running(); }, 15000);
    // Just collects the status. The waiting was left to qWaitFor because this process has to keep
    // handling events to answer the second launch, which a blocking wait would prevent.
    const auto status = again.waitForExit(std::chrono::milliseconds(0));
    ASSERT_TRUE(status.has_value()) << "the second launch kept running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(delegate->windowsCreated(), 1);
    EXPECT_EQ(h.launcher->children.size(), 1u);
}

TEST_F(WindowTest, LaunchWithoutAFolderShowsTheWindowAndStartsNoHost) {
    // With no stored values there is no folder to serve. The empty list of plans below shows that
    // no host start was even attempted.
    h.defaults->values.clear();
    launch();
    EXPECT_TRUE(h.launcher->plans.empty());
    EXPECT_NE(delegate->mainMenu(), nullptr);
    EXPECT_NE(delegate->statusItem(), nullptr);
    ASSERT_NE(delegate->mainWindow(), nullptr);
    EXPECT_TRUE(delegate->mainWindow()->isVisible());
    auto* view = delegate->mainWindow()->findChild<LibraryView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->state().firstChoice);
}

} // namespace
} // namespace oskeltra
