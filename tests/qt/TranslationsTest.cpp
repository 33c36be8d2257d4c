/*
 * Checks that the texts of the app, ui and model layers, and Qt's own buttons, appear in the
 * language that fits the user's locale. The source texts double as lookup keys, so a text without
 * a translation shows up as Chinese. One group of tests runs over a table of locales, one reads
 * the catalogue file itself, and the last builds real dialogs under en_US and compares labels and
 * accessible names. Installed translators belong to the whole application, so the shared fixture
 * removes them after each test.
 */
#include "app/AppTexts.h"
#include "model/Texts.h"
#include "platform/qt/QtDesktopServices.h"
#include "platform/qt/QtTranslations.h"
#include "tests/qt/ModalAnswer.h"
#include "ui/Texts.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <gtest/gtest.h>

namespace oskeltra {
namespace {

// Asks the installed translators for the text under the given context. When none has it, Qt
// returns the source text unchanged, which is what the Chinese rows rely on.
QString translated(const char* context, const char* text) {
    return QCoreApplication::translate(context, text);
}

// One row of the table: the locale to install for, the language installTranslations must report
// for it, and the texts then expected.
struct LocaleCase {
    const char* locale;
    const char* language;
    // What each layer shows for one of its texts, and Qt's own Cancel button.
    const char* aboutItem;
    const char* bindTitle;
    const char* hostStopped;
    const char* qtCancel;
};

// GoogleTest finds this by argument-dependent lookup and prints the locale for a failing case
// instead of the bytes of the struct.
void PrintTo(const LocaleCase& c, std::ostream* os) {
    *os << c.locale;
}

// The English for texts::hostStopped, shared by the six rows that end up in English.
const char* const stoppedInEnglish =
    "The photo service stopped. Make sure the storage location is still reachable, then try "
    "again.";

const LocaleCase translationLocales[] = {
    // Chinese is the source: every Chinese locale sees it as it stands, and Qt's buttons too.
    {"zh_CN", "zh_CN", texts::aboutItem, viewtexts::bindTitle, texts::hostStopped, "取消"},
    {"zh_TW", "zh_CN", texts::aboutItem, viewtexts::bindTitle, texts::hostStopped, "取消"},
    {"zh_HK", "zh_CN", texts::aboutItem, viewtexts::bindTitle, texts::hostStopped, "取消"},
    {"zh_SG", "zh_CN", texts::aboutItem, viewtexts::bindTitle, texts::hostStopped, "取消"},
    {"en_US", "en", "About Oskeltra", "Bind This Computer", stoppedInEnglish, "Cancel"},
    {"en_GB", "en", "About Oskeltra", "Bind This Computer", stoppedInEnglish, "Cancel"},
    // No catalogue of ours: English, as the desktop's own programs fall back to.
    {"de_DE", "en", "About Oskeltra", "Bind This Computer", stoppedInEnglish, "Cancel"},
    {"ja_JP", "en", "About Oskeltra", "Bind This Computer", stoppedInEnglish, "Cancel"},
    {"C", "en", "About Oskeltra", "Bind This Computer", stoppedInEnglish, "Cancel"},
    {"POSIX", "en", "About Oskeltra", "Bind This Computer", stoppedInEnglish, "Cancel"},
};

class Translations : public ::testing::TestWithParam<LocaleCase> {
protected:
    // Without this, translators of an en_US case would still answer lookups in a zh_CN case run
    // after it. It finds them as children of the application object, so it depends on
    // installTranslations giving them that parent.
    void TearDown() override {
        // findChildren returns a list of its own, so deleting a child inside the loop does not
        // disturb the iteration.
        for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

TEST_P(Translations, ShowEachLayerInTheUsersLanguageOrTheSource) {
    const LocaleCase& c = GetParam();
    // Must come before the lookups: the call installs the translators as well as returning the
    // language chosen.
    EXPECT_EQ(installTranslations(QLocale(QString::fromLatin1(c.locale))),
              QString::fromLatin1(c.language));
    EXPECT_EQ(translated(textcontexts::app, texts::aboutItem), QString::fromUtf8(c.aboutItem));
    EXPECT_EQ(translated(textcontexts::ui, viewtexts::bindTitle), QString::fromUtf8(c.bindTitle));
    EXPECT_EQ(translated(textcontexts::model, texts::hostStopped),
              QString::fromUtf8(c.hostStopped));
    // In the Chinese rows this needs Qt's own translations loaded too; in the English rows the key
    // already equals the answer.
    EXPECT_EQ(translated("QPlatformTheme", "Cancel"), QString::fromUtf8(c.qtCancel));
    // Not a fixed text: translated as it stands in every language.
    EXPECT_EQ(translated(textcontexts::ui, "照片服务需要试用邀请。"),
              QString::fromUtf8("照片服务需要试用邀请。"));
}

// The locale becomes the end of the test name, as in ".../zh_TW", so each row needs a unique one
// made of letters, digits and underscores; "zh-TW" would be rejected.
INSTANTIATE_TEST_SUITE_P(Locales, Translations, ::testing::ValuesIn(translationLocales),
                         [](const auto& info) { return std::string(info.param.locale); });

// A text marked in the code but left untranslated would show Chinese to an English user.
TEST(TranslationCatalogue, LeavesNoTextUntranslated) {
    QFile catalogue(QStringLiteral(OSKELTRA_SOURCE_DIR "/data/translations/oskeltra_en.ts"));
    ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
    const QByteArray text = catalogue.readAll();
    // Guards the two counts below, which would also be zero for an empty or wrong file.
    EXPECT_GT(text.count("<message>"), 30);
    EXPECT_EQ(text.count("type=\"unfinished\""), 0);
    // Catches an empty translation that does not carry the unfinished mark.
    EXPECT_EQ(text.count("<translation></translation>"), 0);
}

// The dialogs and alerts the model asks for, as an English-locale user sees them.
class EnglishDialogs : public Translations {
protected:
    // A fatal failure here skips the test body, while the inherited TearDown still runs. Tests on
    // this fixture use TEST_F and have no parameter, so they must not call GetParam.
    void SetUp() override {
        ASSERT_EQ(installTranslations(QLocale(QStringLiteral("en_US"))), "en");
    }
};

// Filled with the source texts, as constants, so any English seen in the dialog was looked up
// after the request was made.
FolderPanelRequest englishFolderRequest() {
    FolderPanelRequest request;
    request.title = texts::panelTitle;
    request.message = texts::panelMessage;
    request.prompt = texts::panelPrompt;
    return request;
}

TEST_F(EnglishDialogs, FolderPanelSpeaksEnglish) {
    auto dialog = QtDesktopServices::makeFolderDialog(englishFolderRequest());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose Where to Store Photos"));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Use This Location"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("messageLabel"))->text(),
              QStringLiteral("An \"Oskeltra\" folder is created in the chosen location; your "
                             "originals and album information are kept in it."));
    // As a screen reader announces it.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog.get())->text(QAccessible::Name),
              QStringLiteral("Choose Where to Store Photos"));
}

TEST_F(EnglishDialogs, InviteDialogSpeaksEnglish) {
    InviteAlertRequest request;
    request.messageText = texts::inviteTitle;
    request.informativeText = texts::inviteInformative;
    request.confirmButton = texts::inviteConfirm;
    request.cancelButton = texts::inviteCancel;
    auto dialog = QtDesktopServices::makeInviteDialog(request);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("messageLabel"))->text(),
              QStringLiteral("Enter Remote Trial Invite"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("informativeLabel"))->text(),
              QStringLiteral("The first connection needs the one-time invite you received "
                             "separately."));
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(),
              QStringLiteral("Connect"));
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->text(),
              QStringLiteral("Cancel"));
    // What a screen reader announces, in the same language as the labels.
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(dialog.get());
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("Enter Remote Trial Invite"));
    EXPECT_EQ(box->text(QAccessible::Description),
              QStringLiteral("The first connection needs the one-time invite you received "
                             "separately."));
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(
        dialog->findChild<QWidget*>(QStringLiteral("inviteField")));
    // The field is expected to take the dialog's title as its accessible name.
    EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("Enter Remote Trial Invite"));
}

TEST_F(EnglishDialogs, InviteDialogGivesTheReasonForARefusalInEnglish) {
    InviteAlertRequest request;
    request.messageText = texts::inviteTitle;
    request.informativeText = texts::inviteInformative;
    request.confirmButton = texts::inviteConfirm;
    request.cancelButton = texts::inviteCancel;
    // Refuses whatever is typed, so pressing Return leads to the error text.
    request.check = [](const std::string&) { return std::string(texts::inviteMalformed); };
    auto dialog = QtDesktopServices::makeInviteDialog(request);
    QString reason, description;
    // Set up before runInviteDialog, which gives its result only once the dialog has ended. The
    // texts are copied into locals so they can be compared afterwards.
    test::answerModal([&](QWidget* modal) {
        auto* field = modal->findChild<QLineEdit*>(QStringLiteral("inviteField"));
        QTest::keyClicks(field, QStringLiteral("short"));
        QTest::keyClick(field, Qt::Key_Return);
        // Lets events queued by the key press be handled before the error label is read.
        QCoreApplication::processEvents();
        reason = modal->findChild<QLabel*>(QStringLiteral("inviteError"))->text();
        // The results of mkpath and save are not checked, so a screenshot that cannot be written
        // does not fail the test.
        QDir().mkpath(QStringLiteral("screenshots"));
        modal->grab().save(QStringLiteral("screenshots/invite-refused-english.png"));
        description = QAccessible::queryAccessibleInterface(field)->text(QAccessible::Description);
        // The refused Return leaves the dialog open; Escape ends it, hence the nullopt expected
        // below.
        QTest::keyClick(field, Qt::Key_Escape);
    });
    EXPECT_EQ(QtDesktopServices::runInviteDialog(*dialog), std::nullopt);
    EXPECT_EQ(reason, translated(textcontexts::model, texts::inviteMalformed));
    EXPECT_FALSE(reason.isEmpty());
    // A missing translation would give the Chinese text on both sides of the first comparison and
    // pass it, so the reason must also differ from its source.
    EXPECT_NE(reason, QString::fromUtf8(texts::inviteMalformed));
    EXPECT_EQ(description, reason);
}

TEST_F(EnglishDialogs, LoginItemAlertsSpeakEnglish) {
    for (const char* text : {texts::loginFailed, texts::loginNeedsApproval}) {
        auto alert = QtDesktopServices::makeAlert(texts::loginTitle, text);
        EXPECT_EQ(alert->text(), QStringLiteral("Start at Login"));
        EXPECT_EQ(alert->informativeText(), translated(textcontexts::model, text));
        // Needed beside the line above, which would hold for an untranslated text as well.
        EXPECT_NE(alert->informativeText(), QString::fromUtf8(text));
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(alert.get());
        EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("Start at Login"));
        EXPECT_EQ(box->text(QAccessible::Description), alert->informativeText());
    }
}

} // namespace
} // namespace oskeltra
