// What the tray item says of the state: its tooltip, its icon, and the notice the shell asks
// for while the window is out of sight.
#include "app/TrayStatus.h"

#include "model/Texts.h"
#include "tests/app/ShellFixture.h"
#include "ui/Icons.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

namespace oskeltra {
namespace {

// `folder` is the originals directory and not the saved root, so the expected texts also show that
// the tooltip takes its path from the root.
HostStatus hostStatus(bool online, bool remote) {
    HostStatus s;
    s.online = online;
    s.remote = remote;
    s.pairing = online ? "p" : "";
    s.folder = "/home/anna/Pictures/Oskeltra/originals";
    return s;
}

struct ToolTipCase {
    const char* name;
    // In order: the saved library root, the host's last status if there is one, and the error
    // text, empty for none.
    TrayInputs inputs;
    const char* expected;
};

void PrintTo(const ToolTipCase& c, std::ostream* os) {
    *os << c.name;
}

class TrayToolTip : public ::testing::TestWithParam<ToolTipCase> {};

TEST_P(TrayToolTip, NamesTheStateAndTheFolder) {
    EXPECT_EQ(trayToolTip(GetParam().inputs).toStdString(), GetParam().expected);
}

const std::string root = "/home/anna/Pictures/Oskeltra";

// The cases follow an order of precedence. An error text wins over any status; without one, a
// status chooses between connecting, local and remote; with neither, the host counts as starting.
// For example, {root, no status, ""} gives the starting line, and the same with an offline status
// gives the connecting line. Without a root there is no third line.
INSTANTIATE_TEST_SUITE_P(
    States, TrayToolTip,
    ::testing::Values(
        ToolTipCase{"NoFolderYet", {std::nullopt, std::nullopt, ""}, "Oskeltra\n选择照片存放位置"},
        ToolTipCase{"Starting",
                    {root, std::nullopt, ""},
                    "Oskeltra\n正在启动照片服务…\n/home/anna/Pictures/Oskeltra"},
        ToolTipCase{"Connecting",
                    {root, hostStatus(false, false), ""},
                    "Oskeltra\n连接中\n/home/anna/Pictures/Oskeltra"},
        ToolTipCase{"OnlineOnTheLocalNetwork",
                    {root, hostStatus(true, false), ""},
                    "Oskeltra\n局域网在线\n/home/anna/Pictures/Oskeltra"},
        ToolTipCase{"OnlineRemotely",
                    {root, hostStatus(true, true), ""},
                    "Oskeltra\n远程在线\n/home/anna/Pictures/Oskeltra"},
        ToolTipCase{"Stopped",
                    {root, std::nullopt, texts::hostStopped},
                    "Oskeltra\n照片服务已停止。\n/home/anna/Pictures/Oskeltra"},
        ToolTipCase{"StartFailed",
                    {root, std::nullopt, texts::startFailed},
                    "Oskeltra\n照片服务启动失败。\n/home/anna/Pictures/Oskeltra"},
        ToolTipCase{"Waiting",
                    {root, std::nullopt, texts::waitingForHost},
                    "Oskeltra\n正在等待照片服务响应…\n/home/anna/Pictures/Oskeltra"},
        ToolTipCase{"LibraryInUse",
                    {root, std::nullopt, texts::libraryInUse},
                    "Oskeltra\n照片库正被另一个Oskeltra使用。\n/home/anna/Pictures/Oskeltra"},
        // The error shows in the window above an older status; so it does here.
        ToolTipCase{"ErrorBesideAnOnlineStatus",
                    {root, hostStatus(true, false), texts::launchRefused},
                    "Oskeltra\n无法启动电脑端。\n/home/anna/Pictures/Oskeltra"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirstSentence, EndsAtTheFirstFullStopOfEitherScript) {
    // The end mark stays in the result, and what follows it is dropped.
    EXPECT_EQ(
        firstSentence(QString::fromUtf8("照片服务已停止。请确认存放位置仍可访问，然后重试。")),
        QString::fromUtf8("照片服务已停止。"));
    // The Latin full stop counts here because a space follows it; the space is dropped too.
    EXPECT_EQ(firstSentence(QStringLiteral("The photo service stopped. Check the folder.")),
              QStringLiteral("The photo service stopped."));
    // A point inside a word ends nothing; a text without an end mark is one sentence.
    EXPECT_EQ(firstSentence(QStringLiteral("Version 1.2 failed")),
              QStringLiteral("Version 1.2 failed"));
    EXPECT_EQ(firstSentence(QString::fromUtf8("正在等待照片服务响应…")),
              QString::fromUtf8("正在等待照片服务响应…"));
}

// Pixels of a clearly orange hue: the attention badge's.
int badgePixels(const QIcon& icon) {
    // A ratio of 1.0 keeps the count independent of the screen's scale, and ARGB32 gives colours
    // not multiplied by alpha, so the thresholds below compare real channel values.
    const QImage image =
        icon.pixmap(QSize(22, 22), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            // Adds 1 for a match. Opaque (255, 150, 0) counts, since 255 is above both 210 and 60;
            // grey (128, 128, 128) does not, since 128 is below 188. Half-transparent edge pixels
            // are left out.
            n += qAlpha(px) == 255 && qRed(px) > qGreen(px) + 60 && qRed(px) > qBlue(px) + 60;
        }
    return n;
}

class TrayState : public ShellFixture {
protected:
    void SetUp() override {
        // Must come before launch(), which hands the notifier to the delegate as it builds it.
        notifier = fake;
        launch();
    }
    // Needs the tray icon to exist already; launch() waits for it in SetUp().
    QSystemTrayIcon& item() const { return *delegate->statusItem(); }
    LibraryModel& model() const { return delegate->libraryModel(); }
    QString tip() const { return item().toolTip(); }
    // Lets the window's shown and hidden states reach the shell.
    static void settle() {
        // A handler may post further events while one pass runs; the later passes deliver those.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    void hideWindow() {
        delegate->mainWindow()->close();
        settle();
        ASSERT_FALSE(delegate->mainWindow()->isVisible());
    }
    void hostExits() {
        h.launcher->last()->exit();
        // The model learns of the exit only when the main queue runs, so the error is checked
        // after this.
        h.mainQueue->runAll();
        ASSERT_EQ(model().error.get(), texts::hostStopped);
        settle();
    }

    std::shared_ptr<FakeNotifier> fake = std::make_shared<FakeNotifier>();
};

TEST_F(TrayState, ToolTipAndIconFollowTheModelAndTheMenuKeepsItsThreeItems) {
    EXPECT_EQ(tip(), QString::fromUtf8("Oskeltra\n正在启动照片服务…\n") + libraryRoot);
    EXPECT_EQ(badgePixels(item().icon()), 0);
    bringOnline();
    EXPECT_EQ(tip(), QString::fromUtf8("Oskeltra\n局域网在线\n") + libraryRoot);
    hostExits();
    EXPECT_EQ(tip(), QString::fromUtf8("Oskeltra\n照片服务已停止。\n") + libraryRoot);
    EXPECT_GT(badgePixels(item().icon()), 0);
    // "重试" in the window: starting again, and the badge goes.
    model().retry();
    // Read without settle(): the tooltip has to follow the model without a turn of the event loop.
    EXPECT_EQ(tip(), QString::fromUtf8("Oskeltra\n正在启动照片服务…\n") + libraryRoot);
    EXPECT_EQ(badgePixels(item().icon()), 0);
    ASSERT_NE(delegate->statusMenu(), nullptr);
    EXPECT_EQ(delegate->statusMenu()->actions().size(), 3);
}

TEST_F(TrayState, ATroubleOutOfSightIsNoticedOnceAndTakenBackWhenTheWindowShows) {
    bringOnline();
    // Hidden before the host exits. The other way round, the window would have shown the trouble
    // first and no notice would be due.
    hideWindow();
    hostExits();
    EXPECT_EQ(fake->calls, std::vector<std::string>{std::string("show ") + texts::hostStopped});
    // The notice itself, clicked: the window, and the notice goes.
    ASSERT_TRUE(fake->chosen);
    // Stands in for the desktop calling back with the user's choice.
    fake->chosen(DesktopNotifier::Action::Open);
    settle();
    EXPECT_TRUE(delegate->mainWindow()->isVisible());
    EXPECT_EQ(fake->calls.back(), "withdraw");
    // Two calls in all: the click and the window's return both end the notice, yet it is withdrawn
    // once.
    EXPECT_EQ(fake->calls.size(), 2u);
}

TEST_F(TrayState, RetryFromTheNoticeStartsTheHostAgainAndTakesTheNoticeBack) {
    bringOnline();
    hideWindow();
    hostExits();
    // The count before the retry, so that 2 afterwards means exactly one new host.
    ASSERT_EQ(h.launcher->children.size(), 1u);
    fake->chosen(DesktopNotifier::Action::Retry);
    settle();
    EXPECT_EQ(h.launcher->children.size(), 2u);
    EXPECT_EQ(fake->calls,
              (std::vector<std::string>{std::string("show ") + texts::hostStopped, "withdraw"}));
    // The window stays where the user left it.
    EXPECT_FALSE(delegate->mainWindow()->isVisible());
}

TEST_F(TrayState, AMinimisedWindowIsOutOfSightAndATroubleInSightIsNotNoticed) {
    // The window has been visible since launch, so this trouble is seen there and needs no notice.
    hostExits();
    EXPECT_TRUE(fake->calls.empty());
    model().retry();
    bringOnline();
    // Qt still reports a minimised window as visible, so isVisible() alone would not tell that it
    // is out of sight.
    delegate->mainWindow()->showMinimized();
    settle();
    hostExits();
    // One entry for two exits: the first, seen in the window, is not told later either.
    EXPECT_EQ(fake->calls, std::vector<std::string>{std::string("show ") + texts::hostStopped});
}

TEST_F(TrayState, QuittingTakesTheNoticeBackAndTellsNothingMore) {
    bringOnline();
    hideWindow();
    hostExits();
    ASSERT_EQ(fake->calls.size(), 1u);
    // Called directly, with no loop to end. A desktop can go on showing a notice after its sender
    // has gone, so it is taken back here.
    delegate->applicationWillTerminate();
    EXPECT_EQ(fake->calls.back(), "withdraw");
    // Set straight on the model, which outlives the termination call. The count staying at 2 shows
    // that the new error reaches the notifier no more.
    model().error = std::string(texts::startFailed);
    EXPECT_EQ(fake->calls.size(), 2u);
}

} // namespace
} // namespace oskeltra
