// The menus, the tray menu and the window as an English-locale user sees them.

#include "app/AppTexts.h"
#include "platform/qt/QtTranslations.h"
#include "tests/app/ShellFixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTranslator>
#include <QWidget>
#include <gtest/gtest.h>

namespace oskeltra {
namespace {

// Runs the shell with the English catalogue installed and compares what the user would read with
// fixed English strings. The fixture installs the translators before a test calls launch(), and
// takes them off the application afterwards, since they apply to the whole process. One test reads
// both menus and then walks the window's widgets for leftover Han characters; the other follows
// the tray tooltip from start to a stopped service and reads the resulting notice.
class EnglishShell : public ShellFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(installTranslations(QLocale(QStringLiteral("en_GB"))), QStringLiteral("en"));
    }
    void TearDown() override {
        // The delegate goes first, because removing a translator makes Qt send a language change
        // to whatever still exists.
        delegate.reset();
        // findChildren returns a finished list, so deleting a translator does not disturb the
        // loop.
        for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

// Order and count matter to the callers' comparison, and a mnemonic's ampersand would stay in the
// text.
QStringList menuTexts(const QList<QAction*>& actions) {
    QStringList result;
    for (QAction* action : actions)
        if (!action->isSeparator())
            result << action->text();
    return result;
}

bool shellShowsHan(const QString& text) {
    for (const QChar c : text)
        if (c.script() == QChar::Script_Han)
            return true;
    return false;
}

TEST_F(EnglishShell, MenusTrayMenuAndWindowSpeakEnglish) {
    launch();
    ASSERT_NE(applicationMenu(), nullptr);
    EXPECT_EQ(menuTexts(applicationMenu()->actions()),
              (QStringList{QStringLiteral("About Oskeltra"), QStringLiteral("Quit Oskeltra")}));
    ASSERT_NE(delegate->statusMenu(), nullptr);
    EXPECT_EQ(menuTexts(delegate->statusMenu()->actions()),
              (QStringList{QStringLiteral("Open Oskeltra"), QStringLiteral("Open Originals Folder"),
                           QStringLiteral("Quit Oskeltra")}));

    QWidget* window = delegate->mainWindow();
    ASSERT_NE(window, nullptr);
    QCoreApplication::processEvents();
    int shown = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Relative to the window, so hidden parts are skipped even if the window itself is not on
        // screen.
        if (!w->isVisibleTo(window))
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        if (text.isEmpty())
            continue;
        ++shown;
        EXPECT_FALSE(shellShowsHan(text)) << text.toStdString();
    }
    // Without a minimum, a window with no readable text would pass the loop unchecked.
    EXPECT_GE(shown, 3);
}

TEST_F(EnglishShell, TrayToolTipAndNoticeSpeakEnglish) {
    auto fake = std::make_shared<FakeNotifier>();
    notifier = fake;
    launch();
    EXPECT_EQ(delegate->statusItem()->toolTip(),
              QStringLiteral("Oskeltra\nStarting the photo service...\n") + libraryRoot);
    delegate->mainWindow()->close();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    h.launcher->last()->exit();
    // The queue is run by hand, so work queued by the exit is done before the checks.
    h.mainQueue->runAll();
    EXPECT_EQ(delegate->statusItem()->toolTip(),
              QStringLiteral("Oskeltra\nThe photo service stopped.\n") + libraryRoot);
    // Fatal, because the lines below dereference the notice.
    ASSERT_TRUE(fake->current);
    EXPECT_EQ(fake->current->body, "The photo service stopped. Make sure the storage location is "
                                   "still reachable, then try again.");
    EXPECT_EQ(fake->current->retryLabel, "Retry");
    EXPECT_EQ(fake->current->openLabel, "Open Oskeltra");
}

} // namespace
} // namespace oskeltra
