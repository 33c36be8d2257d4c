/*
 * Checks that the ways of quitting listed in `quitPaths` end the event loop and let go of the
 * host, the timers and the idle lock once. Each test launches on the fakes, quits from inside the
 * running loop, then calls applicationWillTerminate() itself, because exec() returns to the test
 * and not to the program's entry. The counters in the fakes then tell what was released. The later
 * tests quit with no host, with one already stopped and with one still starting.
 */
#include "app/AppTexts.h"
#include "platform/ChildProcess.h"
#include "platform/Timer.h"
#include "tests/app/ShellFixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

namespace oskeltra {
namespace {

// One way the application is told to end, run from inside its event loop.
struct QuitPath {
    // Also the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::function<void(ShellFixture&, DesktopDelegate&)> quit;
};

// Without this, a failing test would print the parameter as raw bytes.
void PrintTo(const QuitPath& path, std::ostream* out) {
    *out << path.name;
}

// For a path that then blocks in a dialog: the timer fires in the dialog's own nested loop.
void raiseLater(int signal, int ms) {
    QTimer::singleShot(ms, [signal] { ::raise(signal); });
}

const QuitPath quitPaths[] = {
    {"MainMenuQuit",
     [](ShellFixture&, DesktopDelegate& d) {
         // If no item carries the title, nothing is triggered and the loop runs into its limit,
         // which fails the test.
         for (auto* a : d.mainMenu()->actions().front()->menu()->actions())
             if (a->text() == qs(texts::quitItem))
                 a->trigger();
     }},
    {"CtrlQOnTheWindow",
     [](ShellFixture&, DesktopDelegate& d) {
         QTest::keyClick(d.mainWindow(), Qt::Key_Q, Qt::ControlModifier);
     }},
    {"CtrlQWhileTheCheckboxHasFocus",
     [](ShellFixture&, DesktopDelegate& d) {
         auto* box = d.mainWindow()->findChild<QCheckBox*>();
         ASSERT_NE(box, nullptr);
         box->setFocus(Qt::OtherFocusReason);
         // The key goes to the checkbox, not the window, so the shortcut must also work from a
         // focused child.
         QTest::keyClick(box, Qt::Key_Q, Qt::ControlModifier);
     }},
    {"TrayQuit",
     [](ShellFixture& f, DesktopDelegate&) { f.statusMenuItem(qs(texts::quitItem))->trigger(); }},
    {"Sigterm", [](ShellFixture&, DesktopDelegate&) { ::raise(SIGTERM); }},
    {"Sigint", [](ShellFixture&, DesktopDelegate&) { ::raise(SIGINT); }},
    {"Sighup", [](ShellFixture&, DesktopDelegate&) { ::raise(SIGHUP); }},
    {"PlatformQuitEvent",
     [](ShellFixture&, DesktopDelegate&) {
         // The event queue deletes a posted event, so it has to come from the heap.
         QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
     }},
    {"SigtermWhileTheAboutBoxIsOpen",
     [](ShellFixture& f, DesktopDelegate&) {
         raiseLater(SIGTERM, 100);
         f.mainMenuItem(qs(texts::aboutItem))->trigger();
     }},
    {"SigtermWhileAnAlertIsOpen",
     [](ShellFixture&, DesktopDelegate&) {
         // Set before exec(), which does not return until the box closes. The signal then has to
         // end two loops, the alert's and the application's.
         raiseLater(SIGTERM, 100);
         QMessageBox alert;
         alert.setText(QStringLiteral("登录时启动"));
         alert.exec();
     }},
    {"TrayQuitWhileTheWindowIsHidden",
     [](ShellFixture& f, DesktopDelegate& d) {
         d.mainWindow()->close();
         f.statusMenuItem(qs(texts::quitItem))->trigger();
     }},
};

class Termination : public ShellFixture, public ::testing::WithParamInterface<QuitPath> {};

TEST_P(Termination, EndsTheLoopAndReleasesTimerHostAndLockOnce) {
    launch();
    bringOnline();
    auto& model = delegate->libraryModel();
    auto child = h.launcher->last();
    // Kept, like the assertion id below, to compare after the quit, when the model reports the id
    // as 0.
    auto poll = model.pollTimer();
    ASSERT_NE(poll, nullptr);
    ASSERT_TRUE(poll->isValid());
    ASSERT_NE(model.idleAssertionId(), 0u);
    const auto assertion = model.idleAssertionId();

    ASSERT_TRUE(runLoopUntilQuit([&] { GetParam().quit(*this, *delegate); }))
        << "the event loop did not end";
    // As the entry does once the loop has returned.
    delegate->applicationWillTerminate();

    EXPECT_EQ(child->terminateCount, 1);
    EXPECT_EQ(child->killCount, 0);
    EXPECT_FALSE(poll->isValid());
    EXPECT_EQ(h.timers->validCount(), 0u);
    EXPECT_EQ(model.idleAssertionId(), 0u);
    // Comparing the whole list checks both the id and that it was released just once.
    EXPECT_EQ(h.inhibitor->released, std::vector<std::uint32_t>{assertion});
    EXPECT_TRUE(h.inhibitor->held.empty());
    // The process ends right after: nothing is cleared, nothing is waited for.
    EXPECT_EQ(model.recordedProcess(), child);
    EXPECT_TRUE(child->boundedWaits.empty());

    // The host's exit handler arriving late releases nothing a second time.
    h.mainQueue->runAll();
    EXPECT_EQ(h.inhibitor->released.size(), 1u);
    EXPECT_EQ(child->terminateCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, Termination, ::testing::ValuesIn(quitPaths),
                         [](const auto& info) { return std::string(info.param.name); });

using TerminationTest = ShellFixture;

TEST_F(TerminationTest, QuitsCleanlyWithNothingToRelease) {
    // Removes the folder the fixture saved. It has to happen before launch(), which would
    // otherwise start a host.
    h.defaults->values.clear();
    launch();
    ASSERT_TRUE(runLoopUntilQuit([&] { statusMenuItem(qs(texts::quitItem))->trigger(); }));
    delegate->applicationWillTerminate();
    EXPECT_TRUE(h.launcher->children.empty());
    EXPECT_TRUE(h.inhibitor->released.empty());
    EXPECT_EQ(delegate->libraryModel().idleAssertionId(), 0u);
}

TEST_F(TerminationTest, HostThatAlreadyStoppedIsNotSignalledAgain) {
    launch();
    bringOnline();
    auto child = h.launcher->last();
    child->exit();
    // Runs the model's exit handler before the quit. It releases the lock here, so the quit finds
    // neither a host to signal nor a lock to release.
    h.mainQueue->runAll();
    ASSERT_EQ(h.inhibitor->released.size(), 1u);

    ASSERT_TRUE(runLoopUntilQuit([&] { ::raise(SIGTERM); }));
    delegate->applicationWillTerminate();
    EXPECT_EQ(child->terminateCount, 0);
    EXPECT_EQ(h.inhibitor->released.size(), 1u);
    EXPECT_EQ(h.timers->validCount(), 0u);
}

TEST_F(TerminationTest, HostStillStartingIsAskedToEnd) {
    launch();
    auto child = h.launcher->last();
    ASSERT_NE(child, nullptr);
    // Still busy, as bringOnline() was not called and the host has announced no port. The lock is
    // already held at this stage, which the single release below shows.
    ASSERT_TRUE(delegate->libraryModel().busy.get());
    ASSERT_TRUE(runLoopUntilQuit([&] { ::raise(SIGINT); }));
    delegate->applicationWillTerminate();
    EXPECT_EQ(child->terminateCount, 1);
    EXPECT_EQ(h.inhibitor->released.size(), 1u);
    EXPECT_EQ(delegate->libraryModel().idleAssertionId(), 0u);
}

} // namespace
} // namespace oskeltra
