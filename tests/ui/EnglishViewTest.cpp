// The window under an English locale: every fixed text comes from the English catalogue,
// the host's own words stay as they are, and the longer English texts still fit.

#include "model/Texts.h"
#include "platform/qt/QtTranslations.h"
#include "tests/support/Fakes.h"
#include "tests/ui/HostStatuses.h"
#include "ui/LibraryView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QTranslator>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace oskeltra {
namespace {

// Goes by the script of each UTF-16 unit and stops at the first ideograph. Chinese punctuation
// such as 。 belongs to the common script, so a text holding nothing else counts as free of Han.
bool showsHan(const QString& text) {
    for (const QChar c : text)
        if (c.script() == QChar::Script_Han)
            return true;
    return false;
}

// SetUp copies root, status and error into the model as they stand. An absent root leaves the
// window at the first choice, and an empty error means there is none.
struct EnglishScene {
    const char* name;
    std::optional<std::string> root;
    std::optional<HostStatus> status;
    std::string error;
};

void PrintTo(const EnglishScene& scene, std::ostream* os) {
    *os << scene.name;
}

const std::string englishRoot = "/home/anna/Pictures/Oskeltra";
// Holds Han characters, which showsHan rejects, so it passes only in a label that repeats the
// host's message exactly.
const std::string englishHostMessage = "外网服务需要试用邀请。";
const std::string englishLongHostMessage =
    "The remote service is waiting for a trial invite; phones on the local network can still "
    "connect directly. Check the invite's state on the settings page of the phone's "
    "mini-program, and once it has arrived, press the button below to enter it.";

// The oversized pairing has 18 + 2400 = 2418 bytes, more than the largest QR symbol takes at level
// M. The last state puts a long message and an error in the window together, which leaves the
// texts little room.
const EnglishScene englishScenes[] = {
    {"first-choice", std::nullopt, std::nullopt, ""},
    {"starting", englishRoot, std::nullopt, ""},
    {"online-remote", englishRoot, uitest::hostStatus(true, true, "oskeltra://bind?d=7F3A9C21&v=1"),
     ""},
    {"online-expired", englishRoot, uitest::hostStatus(true, false, ""), ""},
    {"online-oversized", englishRoot,
     uitest::hostStatus(true, false, "oskeltra://bind?d=" + std::string(2400, 'Q')), ""},
    {"connecting-with-host-message", englishRoot,
     uitest::hostStatus(false, true, "", englishHostMessage), ""},
    {"host-stopped", englishRoot, std::nullopt, texts::hostStopped},
    {"long-message-with-error", englishRoot,
     uitest::hostStatus(false, true, "", englishLongHostMessage), texts::inviteMalformed},
};

class EnglishWindow : public ::testing::TestWithParam<EnglishScene> {
protected:
    // The translator goes in and the model is filled before the view is built, so the first build
    // already has the language and the state. A failed assertion here skips the test body, but
    // TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(installTranslations(QLocale(QStringLiteral("en_US"))), QStringLiteral("en"));
        model = harness.makeModel();
        const EnglishScene& scene = GetParam();
        model->root = scene.root;
        model->status = scene.status;
        model->error = scene.error;
        view = std::make_unique<LibraryView>(model);
        view->show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // The view goes first, so that no live widget is told of a language change when the
    // translators are removed. They are found as children of the application and would otherwise
    // stay installed for later tests in the same process.
    void TearDown() override {
        view.reset();
        for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }

    QRect rectInView(const QWidget* w) const {
        return QRect(w->mapTo(view.get(), QPoint(0, 0)), w->size());
    }

    fakes::Harness harness;
    std::shared_ptr<LibraryModel> model;
    std::unique_ptr<LibraryView> view;
};

TEST_P(EnglishWindow, ShowsEnglishTextsThatAllFit) {
    const EnglishScene& scene = GetParam();
    const QPixmap grab = view->grab();
    EXPECT_EQ(grab.deviceIndependentSize(), QSizeF(570, 378));
    QDir().mkpath(QStringLiteral(UI_SCREENSHOT_DIR));
    grab.save(QStringLiteral(UI_SCREENSHOT_DIR "/english-%1.png").arg(QLatin1String(scene.name)));

    const QString host = scene.status ? QString::fromStdString(scene.status->message) : QString();
    int texts = 0;
    for (QWidget* w : view->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(view.get()))
            continue;
        SCOPED_TRACE(w->objectName().toStdString());
        // What scrolls inside the caption's area may reach past it; the area itself may not.
        const auto* area = view->findChild<QScrollArea*>(QStringLiteral("captionArea"));
        if (!area || !area->viewport()->isAncestorOf(w)) {
            EXPECT_TRUE(view->rect().contains(rectInView(w))) << "outside the window";
        }
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
            // A wrapping label is judged by the height its text needs at the width it was given;
            // one that doesn't wrap must get its whole size hint.
            if (label->wordWrap()) {
                EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "clipped";
            } else {
                EXPECT_LE(label->sizeHint().width(), label->width()) << "clipped";
                EXPECT_LE(label->sizeHint().height(), label->height()) << "clipped";
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            EXPECT_LE(button->sizeHint().width(), button->width()) << "clipped";
            EXPECT_LE(button->sizeHint().height(), button->height()) << "clipped";
        } else {
            continue;
        }
        if (text.isEmpty())
            continue;
        ++texts;
        // The host's own words are shown as they came; everything else is English.
        if (!host.isEmpty() && text == host)
            continue;
        EXPECT_FALSE(showsHan(text)) << text.toStdString();
    }
    // Keeps the test from passing on a window where the loop found nothing to check. A host
    // message counts as one of the three.
    EXPECT_GE(texts, 3);
    if (!host.isEmpty()) {
        // The loop only excuses a label that equals the message. A message dropped, or replaced by
        // other English words, would not fail there, so its presence is checked here.
        bool verbatim = false;
        for (auto* label : view->findChildren<QLabel*>())
            verbatim = verbatim || (label->isVisibleTo(view.get()) && label->text() == host);
        EXPECT_TRUE(verbatim) << "the host's message is shown as it stands";
    }
}

// A screen reader hears what the eye reads: every name and description in the tree is
// English too, the host's words and the product name aside.
TEST_P(EnglishWindow, NamesEverythingInEnglishForAssistiveTools) {
    const QString host =
        GetParam().status ? QString::fromStdString(GetParam().status->message) : QString();
    int named = 0;
    // A std::function, since the lambda calls itself. It reads the texts of the node's children
    // and not of the node itself, so the view's own name is not checked.
    std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface* child = node->child(i);
            if (!child)
                continue;
            for (const auto which : {QAccessible::Name, QAccessible::Description}) {
                const QString text = child->text(which);
                if (text.isEmpty() || (!host.isEmpty() && text == host))
                    continue;
                // Unlike the count in the test above, this one leaves the host's words out.
                ++named;
                EXPECT_FALSE(showsHan(text)) << text.toStdString();
            }
            visit(child);
        }
    };
    visit(QAccessible::queryAccessibleInterface(view.get()));
    EXPECT_GE(named, 3);
}

INSTANTIATE_TEST_SUITE_P(States, EnglishWindow, ::testing::ValuesIn(englishScenes),
                         [](const auto& info) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter's name, so first-choice becomes first_choice.
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace oskeltra
