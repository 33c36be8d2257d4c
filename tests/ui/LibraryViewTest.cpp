/*
 * Drives a real LibraryView over a LibraryModel made from fakes, and checks both what the window
 * shows and what its buttons set going. Tests write to the model, or let a fake host answer, and
 * then settle the event loop, because the view rebuilds later and not inside the change. Widgets
 * are found by object name, so those names tie the tests to the view. Tables of states cover the
 * layout and the QR code, which is read back from rendered pixels. Single tests cover clicks,
 * whose effects are read from the fakes, and the way the view follows a run of changes.
 */
#include "ui/LibraryView.h"

#include "model/Texts.h"
#include "tests/support/Fakes.h"
#include "tests/ui/HostStatuses.h"
#include "tests/ui/QrDecoder.h"
#include "ui/PairingPanel.h"
#include "ui/ProgressSpinner.h"
#include "ui/QrCodeView.h"
#include "ui/SymbolView.h"
#include "ui/Texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace oskeltra::viewtest {
namespace {

namespace t = viewtexts;

// ChoosingAFolderSwitchesToTheMainPanel relies on the last part of this path: the user picks
// /home/anna/Pictures, and the root must become that folder with Oskeltra added.
const std::string libraryRoot = "/home/anna/Pictures/Oskeltra";
using uitest::hostStatus;
using uitest::originals;
const std::string asciiPairing = "oskeltra://bind?d=7F3A9C21&k=Q2xvdWR5LVRlc3QtUGFpcmluZw&v=1";
// Characters of one, three and four UTF-8 bytes, so a pairing that loses its encoding on the way
// into the code doesn't scan back the same.
const std::string chinesePairing = "绑定码：Anna 的电脑 📷🌿 — 相册 #42";
// More bytes than the largest QR symbol holds at level M (2331).
const std::string oversizedPairing = "oskeltra://bind?d=" + std::string(2400, 'Q');
// Holds a single line break, so any line beyond the second comes from word wrap.
const std::string threeLineMessage =
    "外网服务正在等待试用邀请，局域网内的手机仍可直接连接。\n请在手机小程序的设置页里查看邀请状态，"
    "收到邀请后点下面的按钮输入。";

// Gives the source text without looking up a translation, so these expectations hold only while no
// translator is installed.
QString q(const char* key) {
    return QString::fromUtf8(key);
}

// One window state: what the model holds, and what the window must then show.
struct Scene {
    // Also names the screenshot and, with its hyphens turned into underscores, the test.
    const char* name;
    std::optional<std::string> root;
    std::optional<HostStatus> status;
    bool busy;
    std::string error;
    bool startsAtLogin;
    // Expected:
    // "qrCode", "progress", "pairingSymbol", "" (a blank panel) or nullptr (first choice)
    const char* panelShown;
    // Left empty where the symbol isn't shown; the test then doesn't ask which one the widget
    // holds.
    std::optional<Symbol> panelSymbol;
    // An empty caption means that the label must be hidden, not merely blank.
    QString caption;
    // The complete list: a button of allButtons that is missing here must be hidden.
    std::vector<const char*> shownButtons;
};

void PrintTo(const Scene& scene, std::ostream* os) {
    *os << scene.name;
}

// clang-format off
const Scene scenes[] = {
    {"first-choice", std::nullopt, std::nullopt, false, "", false, nullptr, std::nullopt, {},
     {"chooseLocation"}},
    {"first-choice-with-status-and-error", std::nullopt, hostStatus(false, false, "", "x"), true,
     texts::waitingForHost, false, nullptr, std::nullopt, {}, {"chooseLocation"}},
    {"starting-busy", libraryRoot, std::nullopt, true, "", false, "progress", std::nullopt,
     q(t::starting), {"openOriginals"}},
    {"starting", libraryRoot, std::nullopt, false, "", true, "pairingSymbol", Symbol::Qrcode,
     q(t::starting), {"openOriginals"}},
    {"connecting", libraryRoot, hostStatus(false, false, "P-1", "正在连接局域网…"), false, "",
     false, "pairingSymbol", Symbol::Qrcode, QStringLiteral("正在连接局域网…"), {"openOriginals"}},
    {"connecting-remote", libraryRoot, hostStatus(false, true, "", "外网服务需要试用邀请。"),
     false, "", false, "pairingSymbol", Symbol::Qrcode, QStringLiteral("外网服务需要试用邀请。"),
     {"enterInvite", "openOriginals"}},
    {"online-remote", libraryRoot, hostStatus(true, true, asciiPairing), false, "", true,
     "qrCode", std::nullopt, q(t::scanInstruction),
     {"newPairing", "copyPairing", "openOriginals"}},
    {"online-local-chinese", libraryRoot, hostStatus(true, false, chinesePairing), true, "", false,
     "qrCode", std::nullopt, q(t::scanInstruction),
     {"newPairing", "copyPairing", "openOriginals"}},
    // Nothing to scan: the panel stays blank, and the code can still be copied.
    {"online-oversized", libraryRoot, hostStatus(true, false, oversizedPairing), false, "", false,
     "", std::nullopt, q(t::pairingNotDrawable), {"newPairing", "copyPairing", "openOriginals"}},
    {"online-expired", libraryRoot, hostStatus(true, false, ""), false, "", false,
     "pairingSymbol", Symbol::CheckmarkCircle, q(t::scanInstruction),
     {"newPairing", "copyPairing", "openOriginals"}},
    {"request-failed", libraryRoot, std::nullopt, false, texts::waitingForHost, false,
     "pairingSymbol", Symbol::Qrcode, QString(),
     {"retry", "changeLocation", "openOriginals"}},
    // Another launch holds the library: no host, and the two ways on.
    {"library-in-use", libraryRoot, std::nullopt, false, texts::libraryInUse, false,
     "pairingSymbol", Symbol::Qrcode, QString(),
     {"retry", "changeLocation", "openOriginals"}},
    {"three-line-message-with-error", libraryRoot, hostStatus(false, true, "", threeLineMessage),
     false, texts::inviteMalformed, false, "pairingSymbol", Symbol::Qrcode,
     QString::fromStdString(threeLineMessage),
     {"enterInvite", "retry", "changeLocation", "openOriginals"}},
};
// clang-format on

const char* const allButtons[] = {"chooseLocation", "newPairing",     "copyPairing",  "enterInvite",
                                  "retry",          "changeLocation", "openOriginals"};

// Not derived from testing::Test, so that it can be combined with either Test or TestWithParam
// without giving a suite two Test bases.
class ViewFixture {
protected:
    ViewFixture()
        : model(harness.makeModel()) {}

    // Kept out of the constructor so that a suite can prepare the harness first, as
    // LibraryViewActions does with its folder.
    void makeView() {
        view = std::make_unique<LibraryView>(model);
        view->show();
        settle();
    }

    // Lets the view's queued rebuild run.
    void settle() {
        // The second pass gives a turn to events that were posted while the first one ran.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // The scene reaches a view that is already showing, as five separate changes followed by one
    // settle. What is tested is therefore the update from the first choice to the scene, not a
    // fresh build.
    void load(const Scene& scene) {
        model->root = scene.root;
        model->status = scene.status;
        model->busy = scene.busy;
        model->error = scene.error;
        model->startsAtLogin = scene.startsAtLogin;
        settle();
    }

    // Gives null when no descendant has both this name and this type. Most callers use the result
    // directly, so renaming an object in the view means renaming it here too.
    template <typename W = QWidget> W* child(const char* name) const {
        return view->findChild<W*>(QString::fromLatin1(name));
    }
    // Asks whether the widget would show if the view does, so a hidden parent hides it as well. A
    // name that isn't found counts as not shown.
    bool shown(const char* name) const {
        QWidget* w = child(name);
        return w && w->isVisibleTo(view.get());
    }
    QRect rectInView(const QWidget* w) const {
        return QRect(w->mapTo(view.get(), QPoint(0, 0)), w->size());
    }

    // The order of these members matters. The harness must exist before the constructor asks it
    // for the model, and on destruction the view goes first, while the model and the fakes it
    // works with are still alive.
    fakes::Harness harness;
    std::shared_ptr<LibraryModel> model;
    std::unique_ptr<LibraryView> view;
};

class LibraryViewScene : public ViewFixture, public ::testing::TestWithParam<Scene> {};

TEST_P(LibraryViewScene, ShowsExactlyWhatTheStateAsksFor) {
    const Scene& scene = GetParam();
    makeView();
    load(scene);

    const QPixmap grab = view->grab();
    EXPECT_EQ(grab.deviceIndependentSize(), QSizeF(570, 378));
    QDir().mkpath(QStringLiteral(UI_SCREENSHOT_DIR));
    grab.save(QStringLiteral(UI_SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(scene.name)));

    // Depends on the status alone: the label is expected even at the first choice if the model has
    // a status, as in first-choice-with-status-and-error.
    EXPECT_EQ(shown("statusLabel"), scene.status.has_value());
    if (scene.status) {
        const char* title = scene.status->online
                                ? (scene.status->remote ? t::remoteOnline : t::localOnline)
                                : t::connecting;
        EXPECT_EQ(child<QLabel>("statusTitle")->text(), q(title));
        EXPECT_EQ(child<SymbolView>("statusSymbol")->symbol(),
                  scene.status->online ? Symbol::CircleFill : Symbol::CircleDotted);
    }

    // A null panelShown and an empty one differ. Null means the first choice, without a main
    // panel; "" means a main panel whose pairing area is blank, as for a pairing too long to draw.
    const bool first = scene.panelShown == nullptr;
    EXPECT_EQ(shown("firstChoice"), first);
    EXPECT_EQ(shown("mainPanel"), !first);
    // The test for first must stay on the left, since comparing a std::string with a null pointer
    // is undefined. An empty panelShown equals none of the three names, so all three must be
    // hidden.
    for (const char* content : {"qrCode", "progress", "pairingSymbol"})
        EXPECT_EQ(shown(content), !first && std::string(content) == scene.panelShown) << content;
    if (scene.panelSymbol) {
        EXPECT_EQ(child<SymbolView>("pairingSymbol")->symbol(), *scene.panelSymbol);
    }

    for (const char* button : allButtons) {
        const bool expected =
            std::find_if(scene.shownButtons.begin(), scene.shownButtons.end(), [&](const char* b) {
                return std::string(b) == button;
            }) != scene.shownButtons.end();
        EXPECT_EQ(shown(button), expected) << button;
    }
    // The checks that follow concern the main panel, which is hidden at the first choice.
    if (first)
        return;

    EXPECT_EQ(child<QLabel>("caption")->text(), scene.caption);
    EXPECT_EQ(shown("caption"), !scene.caption.isEmpty());
    const bool online = scene.status && scene.status->online;
    // An online host with an empty pairing. In online-expired the copy button is therefore shown
    // but disabled, while in online-oversized the pairing is there, though not drawable, and can
    // be copied.
    const bool expired = online && scene.status->pairing.empty();
    EXPECT_EQ(shown("pairingExpired"), expired);
    EXPECT_EQ(child("copyPairing")->isEnabled(), online && !expired);
    // A hidden button is out of reach: nothing (an assistive tool included) can press it.
    for (const char* button : allButtons) {
        if (!shown(button)) {
            EXPECT_FALSE(child(button)->isEnabled()) << button;
        }
    }
    // Being busy doesn't disable it: online-local-chinese is busy and still expects an enabled
    // button.
    EXPECT_EQ(child("newPairing")->isEnabled(), shown("newPairing"));
    // Shown throughout the main panel but of use only once a status has named the folder. In the
    // starting scenes it is visible and disabled.
    EXPECT_EQ(child("openOriginals")->isEnabled(), scene.status.has_value());
    EXPECT_EQ(shown("errorText"), !scene.error.empty());
    if (!scene.error.empty()) {
        EXPECT_EQ(child<QLabel>("errorText")->text(), QString::fromStdString(scene.error));
    }
    EXPECT_EQ(child<QCheckBox>("startAtLogin")->isChecked(), scene.startsAtLogin);
}

// Goes through every visible widget, so one added to the view is covered without a change here.
TEST_P(LibraryViewScene, ClipsNoTextAndKeepsEverythingInTheWindow) {
    makeView();
    load(GetParam());
    const QRect window = view->rect();
    for (QWidget* w : view->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(view.get()))
            continue;
        // Nothing here is long enough to scroll: every line of the caption shows.
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
            EXPECT_EQ(area->widget()->width(), area->width());
            EXPECT_EQ(area->widget()->height(), area->height());
        }
        // Widgets without an object name are traced by their class, so that a failure can still be
        // placed.
        const QString name = w->objectName().isEmpty()
                                 ? QString::fromLatin1(w->metaObject()->className())
                                 : w->objectName();
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(window.contains(rectInView(w))) << "outside the window";
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) {
            // Left to fontconfig, shared ideographs would take Japanese shapes.
            EXPECT_EQ(QFontInfo(w->font()).family(), QStringLiteral("Noto Sans CJK SC"));
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->wordWrap()) {
                EXPECT_LE(label->heightForWidth(label->width()), label->height());
            } else {
                EXPECT_LE(label->sizeHint().width(), label->width());
                EXPECT_LE(label->sizeHint().height(), label->height());
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_LE(button->sizeHint().width(), button->width());
            EXPECT_LE(button->sizeHint().height(), button->height());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(States, LibraryViewScene, ::testing::ValuesIn(scenes),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The remote and busy flags vary between the rows, though neither may affect the code that is
// drawn.
struct QrScene {
    const char* name;
    std::string pairing;
    bool remote;
    bool busy;
    double pixelRatio;
};

void PrintTo(const QrScene& scene, std::ostream* os) {
    *os << scene.name;
}

// clang-format off
const QrScene qrScenes[] = {
    {"Ascii", asciiPairing, true, false, 1.0},
    {"AsciiAtTwice", asciiPairing, false, false, 2.0},
    {"ChineseAndEmoji", chinesePairing, false, true, 1.0},
    {"ChineseAndEmojiAtOneAndAHalf", chinesePairing, true, false, 1.5},
    {"ChineseAndEmojiAtTwice", chinesePairing, true, true, 2.0},
};
// clang-format on

class LibraryViewQr : public ViewFixture, public ::testing::TestWithParam<QrScene> {};

// Renders the window at the scene's pixel ratio, cuts out the pairing panel and decodes it. This
// covers encoding, drawing and quiet zone together, where a look at the widget's own image would
// miss the last two.
TEST_P(LibraryViewQr, DrawsACodeThatScansBackToThePairing) {
    const QrScene& scene = GetParam();
    makeView();
    model->root = libraryRoot;
    model->status = hostStatus(true, scene.remote, scene.pairing);
    model->busy = scene.busy;
    settle();
    ASSERT_TRUE(shown("qrCode"));
    EXPECT_EQ(child("qrCode")->accessibleName(), q(t::pairingCodeImage));

    // Draw the window as a screen of this pixel ratio would.
    const double ratio = scene.pixelRatio;
    // Sized in device pixels: at a ratio of 1.5 the 570 by 378 window becomes 855 by 567.
    QImage shot((QSizeF(view->size()) * ratio).toSize(), QImage::Format_RGB32);
    // Lets the view paint in its logical coordinates while the image stores device pixels.
    shot.setDevicePixelRatio(ratio);
    // A colour that isn't expected in the code, so a spot left unpainted there fails the black and
    // white check.
    shot.fill(Qt::red);
    view->render(&shot);
    if (ratio == 2.0)
        shot.save(
            QStringLiteral(UI_SCREENSHOT_DIR "/qr-%1@2x.png").arg(QString::fromLatin1(scene.name)));

    // Turns logical coordinates into pixels of the shot; at 1.5 the code's side of 184 becomes
    // 276.
    const auto device = [&](const QRect& r) {
        return QRect((QPointF(r.topLeft()) * ratio).toPoint(), (QSizeF(r.size()) * ratio).toSize());
    };
    const QRect panel = rectInView(child("pairingPanel"));
    const QRect code = rectInView(child("qrCode"));
    EXPECT_EQ(panel.size(), QSize(210, 210));
    EXPECT_EQ(code.size(), QSize(184, 184));
    // The code is centred, since (210 - 184) / 2 = 13.
    EXPECT_EQ(code.topLeft() - panel.topLeft(), QPoint(13, 13));

    // Only the white backing's 13 px margin serves as the quiet zone.
    const QImage panelShot = shot.copy(device(panel));
    // Exactly one code must be found, and its text must equal the pairing byte for byte.
    EXPECT_EQ(test::decodeQrCodes(panelShot), std::vector<std::string>{scene.pairing});

    const QImage codeShot = shot.copy(device(code));
    // Smoothed scaling would leave grey between the modules, which matters most at a ratio of 1.5.
    EXPECT_TRUE(test::onlyBlackAndWhite(codeShot));
    // The image fills its whole square: dark modules touch every edge of it (finder patterns).
    const QImage grey = codeShot.convertToFormat(QImage::Format_Grayscale8);
    // Only three corners are checked because a QR symbol has no finder pattern at the bottom
    // right.
    EXPECT_EQ(qGray(grey.pixel(0, 0)), 0);
    EXPECT_EQ(qGray(grey.pixel(grey.width() - 1, 0)), 0);
    EXPECT_EQ(qGray(grey.pixel(0, grey.height() - 1)), 0);
}

INSTANTIATE_TEST_SUITE_P(Pairings, LibraryViewQr, ::testing::ValuesIn(qrScenes),
                         [](const auto& info) { return std::string(info.param.name); });

// Clicks go through the real buttons, and their effects are read from the fake desktop, launcher,
// login item and session.
class LibraryViewActions : public ViewFixture, public ::testing::Test {
protected:
    void SetUp() override {
        harness.system->directories.insert(originals);
        makeView();
    }

    // A running host that answered one status request with `status`.
    void bringOnline(const std::string& body) {
        model->root = libraryRoot;
        // The order counts. The host must be up before there is a request to answer, the fake main
        // queue then delivers the answer to the model, and settle lets the view redraw. Neither
        // queue runs the other.
        harness.bringOnline(*model);
        harness.session().answerLast(fakes::ok(body));
        harness.mainQueue->runAll();
        settle();
    }

    // The pairing is put into the JSON without escaping, so it must not contain quotes,
    // backslashes or control characters.
    static std::string onlineBody(const std::string& pairing) {
        return R"({"online":true,"message":"","pairing":")" + pairing + R"(","folder":")" +
               originals + R"(","remote":false})";
    }

    // Requires a visible button but not an enabled one, since click() on a disabled button does
    // nothing and DisabledCopyIgnoresClicks depends on that. A failed assertion leaves only this
    // helper and the calling test goes on.
    void click(const char* name) {
        auto* button = child<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisibleTo(view.get())) << name;
        button->click();
        settle();
    }
};

TEST_F(LibraryViewActions, ChooseLocationOpensTheFolderPanel) {
    click("chooseLocation");
    EXPECT_EQ(harness.desktop->panels.size(), 1u);
}

TEST_F(LibraryViewActions, ChoosingAFolderSwitchesToTheMainPanel) {
    harness.desktop->folderAnswer = "/home/anna/Pictures";
    click("chooseLocation");
    EXPECT_EQ(model->root.get(), libraryRoot);
    EXPECT_TRUE(shown("mainPanel"));
    EXPECT_TRUE(shown("progress")); // the launch waits for the host
}

TEST_F(LibraryViewActions, NewPairingAsksTheHostToRenew) {
    bringOnline(onlineBody("PAIR-1"));
    ASSERT_TRUE(shown("qrCode"));
    // Counted from here because bringing the host online has already sent a request.
    const auto before = harness.session().sent.size();
    click("newPairing");
    ASSERT_EQ(harness.session().sent.size(), before + 1);
    EXPECT_EQ(harness.session().sent.back()->request.method, "POST");
}

TEST_F(LibraryViewActions, CopyPutsThePairingOnTheClipboard) {
    bringOnline(onlineBody("PAIR-1"));
    click("copyPairing");
    EXPECT_EQ(harness.desktop->clipboard, "PAIR-1");
}

// The clipboard must get the whole pairing of 2418 bytes from the model's status, although nothing
// of it is on screen.
TEST_F(LibraryViewActions, CopyWorksForAPairingTooLongToDraw) {
    bringOnline(onlineBody(oversizedPairing));
    ASSERT_FALSE(shown("qrCode"));
    ASSERT_FALSE(shown("pairingSymbol"));
    click("copyPairing");
    EXPECT_EQ(harness.desktop->clipboard, oversizedPairing);
}

TEST_F(LibraryViewActions, DisabledCopyIgnoresClicks) {
    bringOnline(onlineBody(""));
    click("copyPairing");
    // The text the clipboard held before the click; the empty pairing must not replace it.
    EXPECT_EQ(harness.desktop->clipboard, "earlier");
}

TEST_F(LibraryViewActions, OpenOriginalsRevealsTheHostsFolder) {
    bringOnline(onlineBody("PAIR-1"));
    click("openOriginals");
    EXPECT_EQ(harness.desktop->opened, std::vector<std::string>{originals});
}

TEST_F(LibraryViewActions, InviteButtonAsksForTheInvite) {
    // The status is set on the model directly, as no host is needed here. Remote and not yet
    // online is the combination that brings up the invite button.
    model->root = libraryRoot;
    model->status = hostStatus(false, true, "", "需要邀请");
    settle();
    click("enterInvite");
    EXPECT_EQ(harness.desktop->inviteAlerts.size(), 1u);
}

TEST_F(LibraryViewActions, RetryStartsTheHostAgain) {
    model->root = libraryRoot;
    harness.launcher->refuse = true;
    model->start();
    settle();
    ASSERT_EQ(child<QLabel>("errorText")->text(), QString::fromUtf8(texts::launchRefused));
    harness.launcher->refuse = false;
    click("retry");
    // The refused launch counts as well: one plan from start() and one from the retry.
    EXPECT_EQ(harness.launcher->plans.size(), 2u);
    EXPECT_FALSE(shown("errorText")); // a launch empties the error
    EXPECT_TRUE(shown("progress"));
}

TEST_F(LibraryViewActions, RetryRestartsAHostThatRunsButNeverAnnounced) {
    model->root = libraryRoot;
    model->start();
    // Held on to, because last() gives the new child once the retry has launched it.
    auto stuck = harness.launcher->last();
    ASSERT_TRUE(stuck);
    // The host prints a line that doesn't announce it. Once both queues have run, the model must
    // report a failed start, although the child has not been terminated.
    stuck->stdoutSource->feed("Tavrin starting\n");
    // Background work goes first, so that whatever it passes to the main queue is handled in the
    // same round.
    harness.background->runAll();
    harness.mainQueue->runAll();
    settle();
    ASSERT_EQ(child<QLabel>("errorText")->text(), QString::fromUtf8(texts::startFailed));
    EXPECT_FALSE(shown("caption")) << "no starting text above the failure";
    click("retry");
    // The retry must end the old child, and do so once, instead of leaving two hosts on one
    // library.
    EXPECT_EQ(stuck->terminateCount, 1);
    ASSERT_EQ(harness.launcher->children.size(), 2u);
    EXPECT_EQ(model->recordedProcess(), harness.launcher->last());
    settle();
    EXPECT_FALSE(shown("errorText"));
    EXPECT_TRUE(shown("progress"));
    EXPECT_TRUE(shown("caption"));
}

TEST_F(LibraryViewActions, ChangeLocationOpensTheFolderPanel) {
    model->root = libraryRoot;
    model->error = texts::waitingForHost;
    settle();
    click("changeLocation");
    EXPECT_EQ(harness.desktop->panels.size(), 1u);
}

TEST_F(LibraryViewActions, LoginCheckboxSpringsBackWhenRefused) {
    model->root = libraryRoot;
    settle();
    harness.loginItem->registerSucceeds = false;
    auto* box = child<QCheckBox>("startAtLogin");
    ASSERT_FALSE(box->isChecked());
    // Clicked directly and not through click(), which would settle first. The box ticks itself on
    // a click, and the view must have taken that back by the time click() returns; the check after
    // settle shows that the rebuild agrees.
    box->click();
    EXPECT_EQ(harness.loginItem->registerCalls, 1);
    EXPECT_FALSE(box->isChecked());
    settle();
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(harness.desktop->alerts.size(), 1u);
}

TEST_F(LibraryViewActions, LoginCheckboxFollowsAnAcceptedChange) {
    model->root = libraryRoot;
    settle();
    auto* box = child<QCheckBox>("startAtLogin");
    box->click();
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_EQ(harness.loginItem->unregisterCalls, 1);
    EXPECT_FALSE(box->isChecked());
}

// Registering succeeds here but still awaits approval. The box shows whether the app will start at
// login, so it must stay off.
TEST_F(LibraryViewActions, LoginCheckboxShowsApprovalPendingAsOff) {
    model->root = libraryRoot;
    settle();
    harness.loginItem->statusAfterRegister = LoginItem::Status::RequiresApproval;
    auto* box = child<QCheckBox>("startAtLogin");
    box->click();
    EXPECT_FALSE(box->isChecked());
}

// Writes to the model directly, without a running host, to test how the view follows it.
class LibraryViewObserving : public ViewFixture, public ::testing::Test {
protected:
    void SetUp() override { makeView(); }
};

TEST_F(LibraryViewObserving, RebuildsOnTheEventLoopWithTheValuesAfterTheChange) {
    model->root = libraryRoot;
    model->status = hostStatus(true, false, "PAIR-1");
    // Nothing is read inside the notification, which comes before the assignment.
    EXPECT_TRUE(view->state().firstChoice);
    settle();
    EXPECT_FALSE(view->state().firstChoice);
    EXPECT_EQ(view->state().pairing, "PAIR-1");
    EXPECT_TRUE(shown("qrCode"));
}

// The last round has i = 19. As 19 % 2 is 1 the status is local, and as 19 % 3 is 1 the error is
// empty, so an error from an earlier round, such as i = 18, must not remain.
TEST_F(LibraryViewObserving, ABurstOfChangesEndsInTheLastState) {
    model->root = libraryRoot;
    for (int i = 0; i < 20; ++i) {
        model->status = hostStatus(true, i % 2 == 0, "PAIR-" + std::to_string(i));
        model->error = i % 3 == 0 ? texts::waitingForHost : "";
    }
    settle();
    EXPECT_EQ(view->state().pairing, "PAIR-19");
    EXPECT_EQ(child<QLabel>("statusTitle")->text(), q(t::localOnline));
    EXPECT_FALSE(shown("errorText"));
}

// The glyphs a font gives a text on one line: joined Arabic letters take other glyphs than
// the same letters drawn one by one.
std::vector<quint32> glyphsOf(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    // The line gets no width, so the whole text goes onto it unbroken.
    layout.createLine();
    layout.endLayout();
    std::vector<quint32> glyphs;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            glyphs.push_back(glyph);
    return glyphs;
}

TEST_F(LibraryViewObserving, AHostMessageIsShapedWhateverItsScript) {
    // Our own texts skip shaping; a host's message may need it and gets it.
    const QString arabic = QStringLiteral("مرحبا بالعالم");
    // Both fonts start from the caption's own, so they differ in nothing but shaping.
    QFont unshaped = child<QLabel>("caption")->font();
    unshaped.setStyleStrategy(QFont::PreferNoShaping);
    QFont shaped = unshaped;
    shaped.setStyleStrategy(QFont::PreferDefault);
    // If the two fonts gave the same glyphs, the comparison below would pass whether the caption
    // is shaped or not.
    ASSERT_NE(glyphsOf(arabic, shaped), glyphsOf(arabic, unshaped))
        << "no font here joins Arabic letters";

    model->root = libraryRoot;
    model->status = hostStatus(false, false, "", arabic.toStdString());
    settle();
    auto* caption = child<QLabel>("caption");
    ASSERT_EQ(caption->text(), arabic);
    EXPECT_EQ(glyphsOf(arabic, caption->font()), glyphsOf(arabic, shaped));

    // Back to a text of ours: the caption is drawn as before the message came.
    model->status = hostStatus(true, false, "PAIR-1");
    settle();
    EXPECT_EQ(caption->text(), q(t::scanInstruction));
    // Masked, since the strategy is a set of flags and may carry others.
    EXPECT_EQ(caption->font().styleStrategy() & QFont::PreferNoShaping, QFont::PreferNoShaping);
}

TEST_F(LibraryViewObserving, AWordLongerThanTheColumnWrapsInsteadOfBeingCut) {
    const std::string token = [] {
        std::string t;
        // Steps through the alphabet by 7, which shares no factor with 36, so all 36 characters
        // come up before any repeats: 0, 7, e, l, s, z, 6 and so on. The token has no place to
        // break, and a lost or swapped piece would show.
        for (int i = 0; i < 300; ++i)
            t += "0123456789abcdefghijklmnopqrstuvwxyz"[(i * 7) % 36];
        return t;
    }();
    const std::string message = "请检查这个地址：" + token + " 然后重试。";
    model->root = libraryRoot;
    model->status = hostStatus(false, false, "", message);
    settle();
    auto* caption = child<QLabel>("caption");
    // Every line fits the column, and the text is all there, in order.
    EXPECT_LE(caption->minimumSizeHint().width(), caption->width());
    EXPECT_LE(caption->heightForWidth(caption->width()), caption->height());
    EXPECT_LE(caption->width(), child("captionArea")->width());
    // The caption may hold zero-width spaces as places to break, so they are removed before
    // comparing. The accessible name is compared as it is and must not contain any.
    EXPECT_EQ(caption->text().remove(QChar(0x200B)), QString::fromStdString(message));
    EXPECT_EQ(caption->accessibleName(), QString::fromStdString(message));
    EXPECT_TRUE(view->rect().contains(rectInView(child("captionArea"))));
    // A message whose words all fit is left as it is.
    model->status = hostStatus(false, false, "", "正在连接局域网…");
    settle();
    EXPECT_EQ(caption->text(), QStringLiteral("正在连接局域网…"));
}

// Twelve lines, an invite button and an error with its two buttons compete for the column. The
// caption alone must give way, by scrolling, while the window keeps its size.
TEST_F(LibraryViewObserving, AMessageTooLongForTheWindowScrollsWithinItsRoom) {
    std::string message;
    for (int i = 1; i <= 12; ++i)
        message += (i > 1 ? "\n" : "") + std::string("第") + std::to_string(i) +
                   "行：外网服务正在等待试用邀请。";
    model->root = libraryRoot;
    model->status = hostStatus(false, true, "", message);
    model->error = texts::inviteMalformed;
    settle();
    view->grab().save(QStringLiteral(UI_SCREENSHOT_DIR "/twelve-lines-with-error.png"));

    EXPECT_EQ(view->size(), QSize(570, 378));
    auto* area = view->findChild<QScrollArea*>(QStringLiteral("captionArea"));
    ASSERT_NE(area, nullptr);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the caption was cut, not scrolled";
    // However little room is left, at least one line of the message stays readable.
    EXPECT_GE(area->height(), QFontMetrics(child("caption")->font()).lineSpacing());
    // Everything else is whole and inside the window, in order down the column.
    for (const char* name : {"bindTitle", "enterInvite", "errorText", "retry", "changeLocation",
                             "openOriginals", "startAtLogin"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(shown(name));
        EXPECT_TRUE(view->rect().contains(rectInView(child(name))));
    }
    EXPECT_LE(rectInView(area).bottom(), rectInView(child("enterInvite")).top());
    auto* error = child<QLabel>("errorText");
    EXPECT_LE(error->heightForWidth(error->width()), error->height());
    // Scrolled to the end, the last line shows.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    settle();
    // Measured against the viewport, where a scrolled caption starts above the top edge; its lower
    // edge must have come into view.
    const QRect caption(child("caption")->mapTo(area->viewport(), QPoint(0, 0)),
                        child("caption")->size());
    EXPECT_LE(caption.bottom(), area->viewport()->height());
}

TEST_F(LibraryViewObserving, ANewPairingRedrawsTheCode) {
    model->root = libraryRoot;
    model->status = hostStatus(true, false, "PAIR-1");
    settle();
    const QImage first = child<QrCodeView>("qrCode")->image();
    model->status = hostStatus(true, false, "PAIR-2");
    settle();
    const QImage second = child<QrCodeView>("qrCode")->image();
    EXPECT_NE(first, second);
    // The logical rectangle is used as pixels here, which fits a grab at a pixel ratio of 1.
    EXPECT_EQ(test::decodeQrCodes(view->grab().toImage().copy(rectInView(child("pairingPanel")))),
              std::vector<std::string>{"PAIR-2"});
}

TEST_F(LibraryViewObserving, LosingTheStatusRemovesTheCodeAndTheLabel) {
    model->root = libraryRoot;
    model->status = hostStatus(true, true, "PAIR-1");
    settle();
    ASSERT_TRUE(shown("qrCode"));
    model->status = std::nullopt;
    model->error = texts::waitingForHost;
    settle();
    EXPECT_FALSE(shown("qrCode"));
    // Hiding isn't enough: the widget must also let go of the old image, so that an outdated
    // pairing can't come back into view.
    EXPECT_TRUE(child<QrCodeView>("qrCode")->image().isNull());
    EXPECT_FALSE(shown("statusLabel"));
    EXPECT_FALSE(child("openOriginals")->isEnabled());
    EXPECT_TRUE(shown("retry"));
}

TEST_F(LibraryViewObserving, SpinnerAnimatesOnlyWhileShown) {
    model->root = libraryRoot;
    model->busy = true;
    settle();
    auto* spinner = view->findChild<PairingPanel*>()->spinner();
    EXPECT_TRUE(spinner->isAnimating());
    // Without busy, the same state shows the pairing symbol in place of the spinner, which must
    // then stop and not go on animating while hidden.
    model->busy = false;
    settle();
    EXPECT_FALSE(spinner->isAnimating());
}

} // namespace
} // namespace oskeltra::viewtest
