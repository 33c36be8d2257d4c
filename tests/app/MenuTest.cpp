/*
 * Checks the main menu, the tray menu and the About box by launching the application on the
 * fixture's fakes and triggering the real actions. Construction and launch are separate steps,
 * which lets the tests look at the state before, during and after launching. Effects are read from
 * the fakes: the launcher holds the children started, and the desktop records the folders opened.
 * The About box blocks its caller, so a timer has to inspect it from inside its own event loop.
 */
#include "app/AppTexts.h"
#include "tests/app/ShellFixture.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <ostream>

namespace oskeltra {
namespace {

using MenuTest = ShellFixture;

// Calls construct without launch, so what is found here comes from construction alone.
TEST_F(MenuTest, NothingExistsBeforeLaunchingHasFinished) {
    construct();
    EXPECT_EQ(delegate->mainMenu(), nullptr);
    EXPECT_EQ(delegate->statusItem(), nullptr);
    EXPECT_EQ(delegate->mainWindow(), nullptr);
    EXPECT_TRUE(h.launcher->plans.empty());
    // The model exists already and has restored the saved folder.
    EXPECT_EQ(delegate->libraryModel().root.get(), std::optional<std::string>(libraryRoot));
}

TEST_F(MenuTest, HostStartsAfterTheMenusAndBeforeTheWindow) {
    // Each flag starts at the opposite of its expected value, so a hook that never ran fails all
    // four checks below.
    construct();
    // The window may be built by then, but it is shown only after the host has started.
    bool menusThen = false, trayMenuThen = false, trayIconThen = true, windowThen = true;
    // Called by the fake launcher while launch is still in progress, which makes it a snapshot of
    // the moment the host starts.
    h.launcher->configure = [&](fakes::FakeChild&) {
        menusThen = delegate->mainMenu() != nullptr;
        trayMenuThen = delegate->statusMenu() != nullptr;
        trayIconThen = delegate->statusItem() != nullptr;
        // The null check comes first because the window may or may not have been built at this
        // point.
        windowThen = delegate->mainWindow() != nullptr && delegate->mainWindow()->isVisible();
    };
    launch();
    // Exactly one child also means that no later start could have overwritten the flags.
    ASSERT_EQ(h.launcher->children.size(), 1u);
    EXPECT_TRUE(menusThen);
    EXPECT_TRUE(trayMenuThen);
    // The icon asks the desktop about its tray: after the window's first frame.
    EXPECT_FALSE(trayIconThen);
    EXPECT_FALSE(windowThen);
    ASSERT_NE(delegate->mainWindow(), nullptr);
    EXPECT_TRUE(delegate->mainWindow()->isVisible());
    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_EQ(delegate->statusItem()->contextMenu(), delegate->statusMenu());
}

TEST_F(MenuTest, MainMenuIsOneMenuOfAboutSeparatorQuit) {
    launch();
    auto* bar = delegate->mainMenu();
    ASSERT_NE(bar, nullptr);
    // Guards the front() call below, which is undefined on an empty list.
    ASSERT_EQ(bar->actions().size(), 1);
    auto* menu = bar->actions().front()->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), qs(texts::appName));

    const auto items = menu->actions();
    // Asserted so that the indexes 0 to 2 below are valid.
    ASSERT_EQ(items.size(), 3);
    EXPECT_FALSE(items[0]->isSeparator());
    EXPECT_EQ(items[0]->text(), qs("关于Oskeltra"));
    EXPECT_TRUE(items[0]->shortcut().isEmpty());
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_FALSE(items[2]->isSeparator());
    EXPECT_EQ(items[2]->text(), qs("退出Oskeltra"));
    EXPECT_EQ(items[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Anywhere in the application, not only while some particular widget has focus.
    EXPECT_EQ(items[2]->shortcutContext(), Qt::ApplicationShortcut);
}

TEST_F(MenuTest, TrayMenuIsOpenRevealQuitWithoutSeparatorsOrShortcuts) {
    launch();
    auto* menu = delegate->statusMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_EQ(delegate->statusItem()->contextMenu(), menu);
    EXPECT_FALSE(delegate->statusItem()->icon().isNull());

    const auto items = menu->actions();
    const QString titles[] = {qs("打开Oskeltra"), qs("打开原片文件夹"), qs("退出Oskeltra")};
    ASSERT_EQ(items.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(items[i]->isSeparator());
        EXPECT_EQ(items[i]->text(), titles[i]);
        EXPECT_TRUE(items[i]->shortcut().isEmpty());
    }
    // One text for both ways to quit.
    EXPECT_EQ(items[2]->text(), mainMenuItem(qs(texts::quitItem))->text());
}

// Closing hides the window but the delegate keeps it. The same pointer together with a creation
// count of 1 shows that it was reused, since a new window could by chance get the old address.
TEST_F(MenuTest, OpenItemShowsTheClosedWindowAgain) {
    launch();
    auto* window = delegate->mainWindow();
    window->close();
    ASSERT_FALSE(window->isVisible());
    statusMenuItem(qs(texts::openItem))->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(delegate->mainWindow(), window);
    EXPECT_EQ(delegate->windowsCreated(), 1);
}

// What the tray's "打开原片文件夹" opens, for the status the host last reported.
struct RevealCase {
    const char* name;
    // When false, no status is sent and the folder below never reaches the model.
    bool online;        // a status has been received
    const char* folder; // the folder it reports
    bool folderExists;
    bool opens;
};

// Gives failure messages the case name; it has to share a namespace with RevealCase to be found.
void PrintTo(const RevealCase& c, std::ostream* out) {
    *out << c.name;
}

class RevealItem : public ShellFixture, public ::testing::WithParamInterface<RevealCase> {};

TEST_P(RevealItem, OpensOnlyTheHostsExistingFolder) {
    const auto& c = GetParam();
    // Removed from the fake system before the launch, so the folder is already missing when the
    // status naming it arrives.
    if (!c.folderExists)
        h.system->directories.erase(c.folder);
    launch();
    if (c.online)
        bringOnline(c.folder);
    statusMenuItem(qs(texts::revealItem))->trigger();
    if (c.opens)
        EXPECT_EQ(h.desktop->opened, std::vector<std::string>{c.folder});
    else
        EXPECT_TRUE(h.desktop->opened.empty());
}

// The two refusals differ in one field each from HostsFolder. NoStatusYet has an existing folder
// but no status, and FolderMissing has a status naming a folder that was erased, so both must
// leave the opened list empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, RevealItem,
    ::testing::Values(RevealCase{"HostsFolder", true, shell::originals, true, true},
                      RevealCase{"NoStatusYet", false, shell::originals, true, false},
                      RevealCase{"FolderMissing", true, shell::originals, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuTest, AboutBoxShowsNameVersionAndIcon) {
    launch();
    QString title, text, informative;
    bool hasIcon = false, found = false;
    int width = 0, titleWidth = 0;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    // Copies everything out while the box is open, because the checks run after trigger has
    // returned and the box may be gone by then.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            found = true;
            title = box->windowTitle();
            text = box->text();
            informative = box->informativeText();
            hasIcon = !box->iconPixmap().isNull();
            width = box->width();
            titleWidth = box->fontMetrics().horizontalAdvance(title);
            // Ends the box's modal loop, which lets the trigger call below return.
            box->done(0);
        }
        if (found || clock.elapsed() > 5000)
            poll.stop();
    });
    // Has to start before the trigger, which does not return until the box is dismissed.
    poll.start(10);
    // The box runs its own loop; the poll above inspects and dismisses it from there.
    mainMenuItem(qs(texts::aboutItem))->trigger();
    poll.stop();

    ASSERT_TRUE(found) << "no modal About box appeared";
    EXPECT_EQ(title, qs("关于Oskeltra"));
    EXPECT_TRUE(text.contains(qs(texts::appName))) << text.toStdString();
    // The version may stand in either text. The macro must expand to a string literal, as
    // QStringLiteral accepts nothing else.
    EXPECT_TRUE(informative.contains(QStringLiteral(OSKELTRA_EXPECTED_VERSION)) ||
                text.contains(QStringLiteral(OSKELTRA_EXPECTED_VERSION)))
        << informative.toStdString();
    EXPECT_TRUE(hasIcon);
    // One line on what the application does, and room for the whole title in the frame.
    EXPECT_TRUE(informative.contains(qs(texts::aboutDescription))) << informative.toStdString();
    // The title is measured in the box's own font, so a title 120 pixels wide needs a box of at
    // least 200.
    EXPECT_GE(width, titleWidth + 80);
}

} // namespace
} // namespace oskeltra
