/*
 * Shows a LibraryView in a top-level widget and checks it from the outside: through Qt's
 * accessibility tree, synthetic key events and rendered pictures. The fixture builds the view over
 * a model from the fake harness. A test then brings the fake session online or assigns the model's
 * fields directly, and lets the event loop run before it looks. What a control did is read back
 * from the harness: requests sent, clipboard, alerts, panels, login item calls. The later tests go
 * round the window with Tab, one model state at a time, and compare a stop's picture with and
 * without the focus.
 */
#include "model/Texts.h"
#include "tests/support/Fakes.h"
#include "tests/ui/HostStatuses.h"
#include "ui/LibraryView.h"
#include "ui/SymbolView.h"
#include "ui/Texts.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtCore/qtestsupport_core.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace oskeltra {
namespace accessibility_test {

namespace t = viewtexts;

const std::string libraryRoot = "/home/anna/Pictures/Oskeltra";
using uitest::hostStatus;
using uitest::originals;

// Decodes UTF-8, as messages like those of manyLines() hold Chinese text that must match the
// QString names in the tree.
QString q(const char* text) {
    return QString::fromUtf8(text);
}

// Every interface below `root`, depth first, as an assistive tool walks the tree.
void walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit) {
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* c = root->child(i);
        // A null child is skipped, not taken as the end, so its later siblings are still visited.
        if (!c)
            continue;
        // The parent comes before its own children; find() relies on this order when several
        // interfaces match.
        visit(c);
        walk(c, visit);
    }
}

// The window as the application builds it: a plain top-level widget holding the view.
class Accessibility : public ::testing::Test {
protected:
    void SetUp() override {
        harness.system->directories.insert(originals);
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Oskeltra"));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The window owns the view as its Qt child, so the raw pointer is valid just as long as
        // the window is.
        view = new LibraryView(model, window.get());
        layout->addWidget(view);
        window->show();
        settle();
    }

    // Runs the event loop for `ms` milliseconds, then delivers what is still queued. Even with 0
    // the waiting events are processed, so a check after settle() sees the view once it has
    // reacted.
    void settle(int ms = 0) {
        QTest::qWait(ms);
        QCoreApplication::processEvents();
    }

    void bringOnline(bool remote) {
        // The root is set before the harness starts the session. answerLast then replies to the
        // latest request with a status that carries PAIR-1, and the main queue is run before the
        // events are.
        model->root = libraryRoot;
        harness.bringOnline(*model);
        harness.session().answerLast(
            fakes::ok(R"({"online":true,"message":"","pairing":"PAIR-1","folder":")" + originals +
                      R"(","remote":)" + (remote ? "true" : "false") + "}"));
        harness.mainQueue->runAll();
        settle();
    }

    // The first match in walk order, or null when nothing has both this role and exactly this
    // name. The walk cannot be stopped early, so `!found` keeps later matches from replacing the
    // first.
    QAccessibleInterface* find(const QString& name, QAccessible::Role role) {
        QAccessibleInterface* found = nullptr;
        walk(QAccessible::queryAccessibleInterface(window.get()), [&](QAccessibleInterface* i) {
            if (!found && i->role() == role && i->text(QAccessible::Name) == name)
                found = i;
        });
        return found;
    }

    // Looks among the view's widgets, not in the accessibility tree, so it also reaches controls
    // that are hidden. An unknown object name gives null.
    QAccessibleInterface* of(const char* objectName) {
        return QAccessible::queryAccessibleInterface(
            view->findChild<QWidget*>(QString::fromLatin1(objectName)));
    }

    // Presses through the action interface; Qt's press is an animated click.
    void act(QAccessibleInterface* iface, const QString& action) {
        // A failed ASSERT leaves act() alone, not the calling test, which goes on to its next
        // line.
        ASSERT_NE(iface, nullptr);
        ASSERT_NE(iface->actionInterface(), nullptr);
        iface->actionInterface()->doAction(action);
        // The animated click holds the button down for about 100 ms and emits clicked() on
        // release; 250 ms leaves room for that and for what follows from it.
        settle(250);
    }

    // The order of these members matters: makeModel() needs the harness, and destruction runs
    // backwards, so the window and its view go before the model and the harness they use.
    fakes::Harness harness;
    std::shared_ptr<LibraryModel> model = harness.makeModel();
    std::unique_ptr<QWidget> window;
    LibraryView* view = nullptr;
};

TEST_F(Accessibility, TheWindowIsAFrameAndTheCodeANamedImage) {
    bringOnline(false);
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window.get());
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name), QStringLiteral("Oskeltra"));

    QAccessibleInterface* code = find(q(t::pairingCodeImage), QAccessible::Graphic);
    ASSERT_NE(code, nullptr) << "no image named for the pairing code";
    // Being in the tree does not prove that the image is shown, so its state is checked as well.
    EXPECT_FALSE(code->state().invisible);
    ASSERT_NE(code->imageInterface(), nullptr);
    EXPECT_EQ(code->imageInterface()->imageSize(), QSize(184, 184));

    int separators = 0;
    // The comparison adds 1 for a separator and 0 for anything else.
    walk(frame,
         [&](QAccessibleInterface* i) { separators += i->role() == QAccessible::Separator; });
    EXPECT_EQ(separators, 2);
}

TEST_F(Accessibility, OnlyTheControlsOnScreenAreInTheTree) {
    bringOnline(false);
    QStringList names;
    // One walk does both jobs: it checks each interface as it passes and gathers the names for the
    // two lists below.
    walk(QAccessible::queryAccessibleInterface(window.get()), [&](QAccessibleInterface* i) {
        EXPECT_FALSE(i->state().invisible) << i->text(QAccessible::Name).toStdString();
        // The symbols beside the texts are decoration, not empty panels to announce.
        EXPECT_EQ(qobject_cast<SymbolView*>(i->object()), nullptr);
        names << i->text(QAccessible::Name);
    });
    for (const char* present : {t::newPairing, t::copyPairing, t::openOriginals, t::startAtLogin})
        EXPECT_TRUE(names.contains(q(present))) << present;
    // On the local network the invite is not asked for, nor are retry, the first choice...
    for (const char* absent : {t::enterInvite, t::retry, t::changeLocation, t::chooseLocation})
        EXPECT_FALSE(names.contains(q(absent))) << absent;
}

TEST_F(Accessibility, AHiddenButtonCannotBePressed) {
    bringOnline(false);
    // An assistive tool holding on to the button from an earlier state still cannot press it.
    QAccessibleInterface* invite = of("enterInvite");
    // Fetched with of(), because find() sees just the tree, where a hidden button is not expected.
    ASSERT_NE(invite, nullptr);
    // Qt reports a plain widget as disabled from isEnabled(), not from its visibility. Hiding the
    // button is therefore not enough: one that was merely hidden would still take the press below.
    EXPECT_TRUE(invite->state().disabled);
    act(invite, QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(harness.desktop->inviteAlerts.empty());
    act(of("chooseLocation"), QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(harness.desktop->panels.empty());
}

TEST_F(Accessibility, PressingAShownButtonReachesTheModel) {
    bringOnline(false);
    QAccessibleInterface* renew = find(q(t::newPairing), QAccessible::Button);
    ASSERT_NE(renew, nullptr);
    EXPECT_TRUE(renew->state().focusable);
    // Going online has already sent requests, so the press is measured as exactly one more than
    // before.
    const auto before = harness.session().sent.size();
    act(renew, QAccessibleActionInterface::pressAction());
    ASSERT_EQ(harness.session().sent.size(), before + 1);
    EXPECT_EQ(harness.session().sent.back()->request.method, "POST");
}

TEST_F(Accessibility, EnterPressesTheFocusedButton) {
    bringOnline(false);
    auto* copy = view->findChild<QPushButton*>(QStringLiteral("copyPairing"));
    copy->setFocus(Qt::TabFocusReason);
    // Space is the usual key of a QPushButton; whether Return presses it too depends on its
    // autoDefault setting and the platform theme. PAIR-1 on the clipboard is the code
    // bringOnline() answered with.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(copy, &press);
    settle(250);
    EXPECT_EQ(harness.desktop->clipboard, "PAIR-1");
}

struct ToggleCase {
    const char* name;
    // Whether the fake login item lets the registration succeed, and so also the checked state
    // expected at the end.
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
// bytes.
void PrintTo(const ToggleCase& c, std::ostream* os) {
    *os << c.name;
}

class LoginToggle : public Accessibility, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(LoginToggle, EveryWayOfTogglingAsksTheModel) {
    model->root = libraryRoot;
    settle();
    // Set before the toggle, since the box asks for the registration as it is toggled.
    harness.loginItem->registerSucceeds = GetParam().accepted;
    auto* box = view->findChild<QCheckBox*>(QStringLiteral("startAtLogin"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    ASSERT_EQ(iface->role(), QAccessible::CheckBox);
    EXPECT_EQ(iface->text(QAccessible::Name), q(t::startAtLogin));
    EXPECT_FALSE(iface->state().checked);

    // The start of the case's name picks the way, and anything but Toggle or Space is a click.
    // "SpaceRefused" sends the Space key with registration failing, and expects one call and an
    // unchecked box.
    const std::string way = GetParam().name;
    if (way.starts_with("Toggle")) {
        act(iface, QAccessibleActionInterface::toggleAction());
    } else if (way.starts_with("Space")) {
        box->setFocus(Qt::TabFocusReason);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        // A check box goes down on the press and toggles on the release, so both events are
        // needed.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
        QApplication::sendEvent(box, &press);
        QApplication::sendEvent(box, &release);
        settle();
    } else {
        box->click();
        settle();
    }
    // Exactly one call, also when refused: putting the box back must not ask again.
    EXPECT_EQ(harness.loginItem->registerCalls, 1);
    // Qt checks the box by itself on a toggle, so after a refusal it must have been put back. The
    // box, its interface and the model have to agree.
    EXPECT_EQ(box->isChecked(), GetParam().accepted);
    EXPECT_EQ(iface->state().checked, GetParam().accepted);
    EXPECT_EQ(model->startsAtLogin.get(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LoginToggle,
    ::testing::Values(ToggleCase{"ToggleAccepted", true}, ToggleCase{"ToggleRefused", false},
                      ToggleCase{"SpaceAccepted", true}, ToggleCase{"SpaceRefused", false},
                      ToggleCase{"ClickAccepted", true}, ToggleCase{"ClickRefused", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the keyboard's way round the window ----

std::string manyLines(int count = 12) {
    // The line breaks stand between the lines, with none at the end: 12 lines hold 11 breaks.
    std::string message;
    for (int i = 1; i <= count; ++i)
        message += (i > 1 ? "\n" : "") + std::string("第") + std::to_string(i) +
                   "行：外网服务正在等待试用邀请。";
    return message;
}

// A state of the model, which load() copies in field by field, and the Tab stops expected in it.
struct TabCase {
    const char* name;
    // True gives the model libraryRoot, false leaves it without a root.
    bool root;
    std::optional<HostStatus> status;
    bool busy;
    std::string error;
    // The Tab stops, in order, from the first the window gives the focus.
    std::vector<const char*> stops;
};

void PrintTo(const TabCase& c, std::ostream* os) {
    *os << c.name;
}

// Stops are widget object names, compared whole and in order. Neighbouring cases show what brings
// a control in: an online status with PAIR-1 has copyPairing, the one with an empty code does not.
const TabCase tabCases[] = {
    {"FirstChoice", false, std::nullopt, false, "", {"chooseLocation"}},
    {"Starting", true, std::nullopt, true, "", {"startAtLogin"}},
    {"Connecting",
     true,
     hostStatus(false, false, "", "正在连接局域网…"),
     false,
     "",
     {"openOriginals", "startAtLogin"}},
    {"RemoteWaiting",
     true,
     hostStatus(false, true, "", "外网服务需要试用邀请。"),
     false,
     "",
     {"enterInvite", "openOriginals", "startAtLogin"}},
    {"Online",
     true,
     hostStatus(true, true, "PAIR-1"),
     false,
     "",
     {"newPairing", "copyPairing", "openOriginals", "startAtLogin"}},
    {"OnlineExpired",
     true,
     hostStatus(true, false, ""),
     false,
     "",
     {"newPairing", "openOriginals", "startAtLogin"}},
    {"RequestFailed",
     true,
     std::nullopt,
     false,
     texts::waitingForHost,
     {"retry", "changeLocation", "startAtLogin"}},
    // Only here does the caption scroll, and only here is it a stop of its own.
    {"MessageTooLongToShowWhole",
     true,
     hostStatus(false, true, "", manyLines()),
     false,
     texts::hostStopped,
     {"captionArea", "enterInvite", "retry", "changeLocation", "openOriginals", "startAtLogin"}},
};

class TabOrder : public Accessibility, public ::testing::WithParamInterface<TabCase> {
protected:
    // The view settles on the new state before the window is activated, so the first focus falls
    // among the controls of that state.
    void load(const TabCase& c) {
        model->root = c.root ? std::optional<std::string>(libraryRoot) : std::nullopt;
        model->status = c.status;
        model->busy = c.busy;
        model->error = c.error;
        settle();
        window->activateWindow();
        settle();
    }

    // The press moves the focus. The release still goes to the old target, as both are sent to it
    // directly.
    void pressTab(QWidget* target) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        settle();
    }

    // The focus round the window with Tab, from the first stop back to it.
    std::vector<QWidget*> tabRound() {
        std::vector<QWidget*> round;
        QWidget* first = QApplication::focusWidget();
        // Activation may leave no widget focused; a Tab sent to the window itself then finds the
        // first stop.
        if (!first) {
            pressTab(window.get());
            first = QApplication::focusWidget();
        }
        // Ends when the focus is back at the first stop or is lost. The limit of 20 stops a round
        // that loops without meeting the first again. A lone control gets its own focus back,
        // giving a round of one.
        for (QWidget* at = first; at && round.size() < 20;) {
            round.push_back(at);
            pressTab(at);
            at = QApplication::focusWidget();
            if (at == first)
                break;
        }
        return round;
    }

    // The image has the window's logical size, so widget coordinates can be used on it as pixels.
    QImage shot() {
        QImage image(window->size(), QImage::Format_RGB32);
        window->render(&image);
        return image;
    }
};

TEST_P(TabOrder, StopsOnlyAtControlsThatActAndShowTheirFocus) {
    const TabCase& c = GetParam();
    load(c);
    // Without an active window Qt has no focus widget, and the round would come out empty.
    ASSERT_EQ(QApplication::activeWindow(), window.get());
    const std::vector<QWidget*> round = tabRound();
    std::vector<std::string> names;
    for (QWidget* w : round)
        names.push_back(w->objectName().toStdString());
    EXPECT_EQ(names, std::vector<std::string>(c.stops.begin(), c.stops.end()));

    for (QWidget* stop : round) {
        SCOPED_TRACE(stop->objectName().toStdString());
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(stop);
        ASSERT_NE(i, nullptr);
        EXPECT_TRUE(i->state().focusable);
        EXPECT_FALSE(i->state().invisible);
        EXPECT_FALSE(i->state().disabled);
        EXPECT_FALSE(i->text(QAccessible::Name).isEmpty()) << "an unnamed stop";
        if (auto* area = qobject_cast<QScrollArea*>(stop)) {
            // Something for the keys to do: the text runs on beyond the room it has.
            EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
            // The status can be dereferenced here: the one case that lists the scrolling caption
            // as a stop has one.
            EXPECT_EQ(i->text(QAccessible::Name), q(c.status->message.c_str()));
        } else {
            ASSERT_NE(i->actionInterface(), nullptr);
            EXPECT_FALSE(i->actionInterface()->actionNames().isEmpty());
            EXPECT_TRUE(i->role() == QAccessible::Button || i->role() == QAccessible::CheckBox)
                << i->role();
        }
    }

    // Focused from the keyboard, each stop looks different from itself unfocused.
    if (round.size() < 2)
        return;
    for (std::size_t k = 0; k < round.size(); ++k) {
        QWidget* stop = round[k];
        SCOPED_TRACE(stop->objectName().toStdString());
        // The next stop, wrapping at the end: of three, the last is compared with the focus on the
        // first. With a single stop this would be the stop itself, hence the return above.
        QWidget* other = round[(k + 1) % round.size()];
        const QRect area(stop->mapTo(window.get(), QPoint(0, 0)), stop->size());
        // Four pixels more on each side take in a focus frame drawn outside the widget. The cut
        // keeps the rectangle in the picture: a stop at x = 2 would otherwise start at -2.
        const QRect around = area.adjusted(-4, -4, 4, 4).intersected(window->rect());
        // The focus is moved to another stop, not cleared, so the window stays active and the
        // focus is what differs between the pictures.
        other->setFocus(Qt::TabFocusReason);
        settle();
        const QImage unfocused = shot().copy(around);
        stop->setFocus(Qt::TabFocusReason);
        settle();
        const QImage whole = shot();
        const QImage focused = whole.copy(around);
        EXPECT_NE(focused, unfocused) << "the focus does not show";
        if (qobject_cast<QScrollArea*>(stop)) {
            // QImage::save() does not create folders, so the folder has to be there first.
            QDir().mkpath(QStringLiteral(UI_SCREENSHOT_DIR));
            whole.save(QStringLiteral(UI_SCREENSHOT_DIR "/caption-focused.png"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(States, TabOrder, ::testing::ValuesIn(tabCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Accessibility, TheCaptionStopsBeingAStopOnceItFits) {
    model->root = libraryRoot;
    // Twenty lines, not the twelve of the table, so that the text stays too long when the error is
    // cleared below.
    model->status = hostStatus(false, true, "", manyLines(20));
    model->error = texts::hostStopped;
    settle();
    window->activateWindow();
    settle();
    auto* area = view->findChild<QScrollArea*>(QStringLiteral("captionArea"));
    area->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(QApplication::focusWidget(), area);

    // Still too long with the error gone: it keeps the focus through the change.
    model->error = "";
    settle();
    // Guards the next check: keeping the focus means something just while the caption still
    // scrolls.
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(QApplication::focusWidget(), area);

    model->status = hostStatus(false, true, "", "外网服务需要试用邀请。");
    settle();
    // Qt does not take the focus from a widget when its policy becomes NoFocus, so the focus has
    // to be moved on as well, which the last two checks look at.
    EXPECT_EQ(area->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(of("captionArea")->text(QAccessible::Name).isEmpty());
    EXPECT_NE(QApplication::focusWidget(), area);
    // The model is now in the RemoteWaiting state of the table, where enterInvite is the first
    // stop.
    EXPECT_EQ(QApplication::focusWidget(), view->findChild<QWidget*>(QStringLiteral("enterInvite")))
        << "the focus moved on to the next control";
}

} // namespace accessibility_test
} // namespace oskeltra
