/*
 * Checks the desktop dialogs, the file manager call and the clipboard by driving real Qt widgets.
 * Layout tests build a dialog through a make function and inspect its children by object name.
 * Tests of blocking calls first arm answerModal, whose callback types or clicks inside the
 * dialog's own event loop, and then judge the returned value. Whatever the dialog clears or
 * destroys on closing is copied into locals by that callback. Folder URLs go to a recorder and not
 * to a real file manager.
 */
#include "platform/qt/QtDesktopServices.h"

#include "tests/qt/ModalAnswer.h"
#include "tests/qt/UrlRecorder.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace oskeltra {
namespace {

// Leaves the start folder and the permission to create folders at their defaults; tests change
// these where they matter.
FolderPanelRequest folderRequest() {
    FolderPanelRequest request;
    request.title = "选择照片存放位置";
    request.message = "会在所选位置创建「Oskeltra」文件夹，原片和相册信息保存在里面。";
    request.prompt = "使用这个位置";
    return request;
}

InviteAlertRequest inviteRequest() {
    InviteAlertRequest request;
    request.messageText = "输入外网试用邀请";
    request.informativeText = "首次接入需要使用单独收到的一次性邀请。";
    request.confirmButton = "连接";
    request.cancelButton = "取消";
    return request;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// --- Folder panel ----------------------------------------------------------------

TEST(FolderDialog, ShowsTitleMessageAndPromptForDirectoriesOnly) {
    const auto request = folderRequest();
    auto dialog = QtDesktopServices::makeFolderDialog(request);
    dialog->show();
    // Visibility, height and position mean little until the window is shown and laid out, so the
    // checks below wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));

    EXPECT_EQ(dialog->windowTitle(), q(request.title));
    // The child widgets searched for below exist only in Qt's own dialog; a native one would offer
    // no label, list or buttons to find.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));

    auto* message = dialog->findChild<QLabel*>("messageLabel");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), q(request.message));
    EXPECT_TRUE(message->isVisible());
    EXPECT_GT(message->height(), 0);
    // indexOf gives -1 for a widget the layout does not manage.
    EXPECT_GE(dialog->layout()->indexOf(message), 0) << "not laid out: it would cover the dialog";
    // Above the file list, as the panel's message is.
    auto* list = dialog->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    // Both positions are mapped to the dialog, since y() alone counts from each widget's own
    // parent and the two may differ.
    EXPECT_LT(message->mapTo(dialog.get(), QPoint(0, 0)).y(),
              list->mapTo(dialog.get(), QPoint(0, 0)).y());

    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    auto* accept = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->text(), q(request.prompt));

    EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
    auto* newFolder = dialog->findChild<QToolButton*>("newFolderButton");
    ASSERT_NE(newFolder, nullptr);
    EXPECT_TRUE(newFolder->isVisible());
    EXPECT_TRUE(newFolder->isEnabled());
}

TEST(FolderDialog, WithoutNewFoldersIsReadOnly) {
    auto request = folderRequest();
    request.canCreateDirectories = false;
    auto dialog = QtDesktopServices::makeFolderDialog(request);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    EXPECT_TRUE(dialog->testOption(QFileDialog::ReadOnly));
    auto* newFolder = dialog->findChild<QToolButton*>("newFolderButton");
    ASSERT_NE(newFolder, nullptr);
    // Hiding the button or disabling it will do; only one that can be seen and also pressed fails.
    EXPECT_FALSE(newFolder->isVisible() && newFolder->isEnabled());
}

struct StartCase {
    const char* name;
    bool exists; // the request names a folder that is there
    // Whether the request carries a folder at all. When false the start must be home, whatever
    // exists says.
    bool given;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class FolderDialogStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(FolderDialogStart, OpensAtTheRequestedFolderElseHomeNeverTheWorkingDirectory) {
    QTemporaryDir parent;
    auto request = folderRequest();
    // The child "gone" is never created, so the path is well formed but leads nowhere.
    const QString asked = GetParam().exists ? parent.path() : parent.path() + "/gone";
    if (GetParam().given)
        request.directory = asked.toStdString();
    auto dialog = QtDesktopServices::makeFolderDialog(request);
    const QString expected =
        GetParam().given && GetParam().exists ? parent.path() : QDir::homePath();
    // Canonical paths resolve symbolic links, so a temporary or home folder reached through a link
    // still compares equal.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(expected).canonicalPath());
    EXPECT_EQ(dialog->windowTitle(), q(request.title));
}

INSTANTIATE_TEST_SUITE_P(Starts, FolderDialogStart,
                         ::testing::Values(StartCase{"AtTheLibrarysParent", true, true},
                                           StartCase{"HomeWhenTheFolderIsGone", false, true},
                                           StartCase{"HomeWithoutALibrary", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FolderChoice {
    const char* name;
    const char* typed; // relative to the temporary folder; nullptr cancels
    // Expected result, also relative to the temporary folder; nullptr means nothing is returned.
    const char* chosen;
};

void PrintTo(const FolderChoice& c, std::ostream* out) {
    *out << c.name;
}

class ChooseFolder : public ::testing::TestWithParam<FolderChoice> {};

TEST_P(ChooseFolder, ReturnsTheCleanAbsolutePathOrNothing) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ASSERT_TRUE(QDir(base.path()).mkpath("Pictures/2024"));
    const auto& c = GetParam();

    // Armed before chooseFolder, which blocks until the dialog closes. Capturing by reference
    // works because the locals outlive that call.
    test::answerModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // A fatal assertion here leaves only the callback. The dialog then stays open until
        // answerModal's time limit rejects it and lets chooseFolder return.
        ASSERT_NE(dialog, nullptr);
        if (!c.typed) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(base.path());
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(base.path() + "/" + c.typed);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
    });
    const auto chosen = QtDesktopServices().chooseFolder(folderRequest());

    if (c.chosen)
        EXPECT_EQ(chosen, (base.path() + "/" + c.chosen).toStdString());
    else
        EXPECT_EQ(chosen, std::nullopt);
}

// Each typed path names a folder made by mkpath, so the dialog can accept it. In
// Pictures/./2024/.. the single dot drops out and 2024 cancels against the two dots, leaving
// Pictures; a trailing slash is dropped as well.
INSTANTIATE_TEST_SUITE_P(
    Answers, ChooseFolder,
    ::testing::Values(FolderChoice{"Folder", "Pictures", "Pictures"},
                      FolderChoice{"TrailingSlash", "Pictures/2024/", "Pictures/2024"},
                      FolderChoice{"DotSegments", "Pictures/./2024/..", "Pictures"},
                      FolderChoice{"Cancelled", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Invite alert ----------------------------------------------------------------

TEST(InviteDialog, HasBoldMessageAMaskedFieldAndConfirmBeforeCancel) {
    const auto request = inviteRequest();
    auto dialog = QtDesktopServices::makeInviteDialog(request);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));

    auto* message = dialog->findChild<QLabel*>("messageLabel");
    auto* informative = dialog->findChild<QLabel*>("informativeLabel");
    auto* field = dialog->findChild<QLineEdit*>("inviteField");
    auto* confirm = dialog->findChild<QPushButton*>("confirmButton");
    auto* cancel = dialog->findChild<QPushButton*>("cancelButton");
    ASSERT_TRUE(message && informative && field && confirm && cancel);

    EXPECT_EQ(message->text(), q(request.messageText));
    EXPECT_TRUE(message->font().bold());
    EXPECT_EQ(informative->text(), q(request.informativeText));
    EXPECT_FALSE(informative->font().bold());
    EXPECT_LT(message->y(), informative->y());
    EXPECT_LT(informative->y(), field->y());

    // Password mode keeps the invite off the screen while it is typed or pasted.
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->size(), QSize(320, 24));
    EXPECT_TRUE(field->text().isEmpty());

    EXPECT_EQ(confirm->text(), q(request.confirmButton));
    EXPECT_EQ(cancel->text(), q(request.cancelButton));
    // The default button is the one Return presses, so confirm must hold that role and cancel must
    // not.
    EXPECT_TRUE(confirm->isDefault());
    EXPECT_FALSE(cancel->isDefault());
    // Measured in the dialog's coordinates, so the order holds even if the buttons sit in a
    // container of their own.
    EXPECT_LT(confirm->mapTo(dialog.get(), QPoint(0, 0)).x(),
              cancel->mapTo(dialog.get(), QPoint(0, 0)).x());
    EXPECT_LT(field->y(), confirm->y());

    EXPECT_EQ(dialog->focusWidget(), field);

    // Assistive tools name the dialog and the field, which its message labels.
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(dialog.get());
    EXPECT_EQ(box->role(), QAccessible::Dialog);
    EXPECT_EQ(box->text(QAccessible::Name), q(request.messageText));
    QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(field);
    EXPECT_EQ(entry->role(), QAccessible::EditableText);
    EXPECT_EQ(entry->text(QAccessible::Name), q(request.messageText));
    EXPECT_TRUE(entry->state().passwordEdit);
    // Each relation pairs an interface with its kind. Following the single one back to its widget
    // proves that the visible message label names the field, not just some equal text.
    const auto labels = entry->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().first->object(), message);
}

// One keyboard and one mouse way for each outcome, since keys and buttons can reach the dialog's
// result by different routes.
enum class Answer { Enter, ClickConfirm, Escape, ClickCancel };

struct InviteCase {
    const char* name;
    Answer answer;
    bool confirmed;
};

void PrintTo(const InviteCase& c, std::ostream* out) {
    *out << c.name;
}

class AskInvite : public ::testing::TestWithParam<InviteCase> {};

TEST_P(AskInvite, ReturnsTypedTextOnlyWhenConfirmedAndKeepsNoCopy) {
    const auto& c = GetParam();
    // The inner space and the punctuation show whether anything is filtered or cut on the way to
    // the result.
    const QString typed = QStringLiteral("Abc_-123 pasted");
    // The test owns the dialog and lends it to runInviteDialog, so the field can still be examined
    // after the dialog has closed.
    auto dialog = QtDesktopServices::makeInviteDialog(inviteRequest());
    auto* field = dialog->findChild<QLineEdit*>("inviteField");
    ASSERT_NE(field, nullptr);

    bool typedIntoField = false;
    test::answerModal([&](QWidget* modal) {
        // Keys go wherever the focus is: the field, if the dialog is right.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, typed);
        // Noted while the dialog is open, because the field is expected to be empty afterwards.
        typedIntoField = field->text() == typed;
        switch (c.answer) {
        case Answer::Enter:
            QTest::keyClick(focus, Qt::Key_Return);
            break;
        case Answer::Escape:
            QTest::keyClick(focus, Qt::Key_Escape);
            break;
        case Answer::ClickConfirm:
            QTest::mouseClick(modal->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
            break;
        case Answer::ClickCancel:
            QTest::mouseClick(modal->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
            break;
        }
    });
    const auto result = QtDesktopServices::runInviteDialog(*dialog);

    EXPECT_TRUE(typedIntoField);
    if (c.confirmed)
        EXPECT_EQ(result, typed.toStdString());
    else
        EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(field->text().isEmpty());
    // Password mode only hides the undo history; unmasked, nothing may come back.
    field->setEchoMode(QLineEdit::Normal);
    field->undo();
    EXPECT_TRUE(field->text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Answers, AskInvite,
                         ::testing::Values(InviteCase{"Enter", Answer::Enter, true},
                                           InviteCase{"ClickConfirm", Answer::ClickConfirm, true},
                                           InviteCase{"Escape", Answer::Escape, false},
                                           InviteCase{"ClickCancel", Answer::ClickCancel, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AskInvite, ThroughTheServiceConfirmsWhatWasTyped) {
    test::answerModal([](QWidget*) {
        QTest::keyClicks(QApplication::focusWidget(), "invite");
        // Key_Enter is the keypad's key, while the cases above press Key_Return; both must
        // confirm.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    });
    EXPECT_EQ(QtDesktopServices().askInvite(inviteRequest()), "invite");
}

// A check as the model gives it: only "good" passes.
InviteAlertRequest checkedInviteRequest(std::vector<std::string>* checked) {
    InviteAlertRequest request = inviteRequest();
    // An empty answer accepts the text; any other is the reason shown to the user. The vector is
    // held by pointer and must outlive the request and the dialog made from it.
    request.check = [checked](const std::string& typed) {
        checked->push_back(typed);
        return typed == "good" ? std::string() : std::string("请粘贴完整的一次性邀请。");
    };
    return request;
}

// Return on "goo" is refused, which must leave the dialog open with the text kept and the reason
// below the field. Adding "d" makes "good", which passes and closes it. The state in between is
// copied out by the callback, since closing wipes the field and the reason.
TEST(AskInvite, ARefusedTextStaysInTheOpenDialogWithTheReasonUntilCorrected) {
    std::vector<std::string> checked;
    auto dialog = QtDesktopServices::makeInviteDialog(checkedInviteRequest(&checked));
    auto* field = dialog->findChild<QLineEdit*>("inviteField");
    auto* error = dialog->findChild<QLabel*>("inviteError");
    ASSERT_TRUE(field && error);
    // The dialog is not shown yet, so isVisible() would be false for any child; isVisibleTo tells
    // whether the label would appear along with the dialog.
    EXPECT_FALSE(error->isVisibleTo(dialog.get()));

    bool openAfterRefusal = false;
    QString keptText, shownReason, fieldDescription;
    int fieldBottom = 0, errorTop = 0, confirmTop = 0;
    bool focusInField = false;
    test::answerModal([&](QWidget* modal) {
        QTest::keyClicks(QApplication::focusWidget(), "goo");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Lets the layout make room for the reason before positions are read and the picture is
        // taken.
        QCoreApplication::processEvents();
        openAfterRefusal = modal->isVisible() && QApplication::activeModalWidget() == modal;
        keptText = field->text();
        // A reason that is set but hidden is recorded as empty, so the comparison below fails for
        // it too.
        shownReason = error->isVisible() ? error->text() : QString();
        fieldDescription =
            QAccessible::queryAccessibleInterface(field)->text(QAccessible::Description);
        fieldBottom = field->geometry().bottom();
        errorTop = error->geometry().top();
        confirmTop = modal->findChild<QPushButton*>("confirmButton")->mapTo(modal, QPoint()).y();
        focusInField = QApplication::focusWidget() == field;
        // Kept beside the test, where ctest runs it.
        QDir().mkpath(QStringLiteral("screenshots"));
        modal->grab().save(QStringLiteral("screenshots/invite-refused.png"));
        // Corrected where it stands.
        QTest::keyClick(field, Qt::Key_End);
        // With the cursor moved to the end and any selection dropped, the letter is added to "goo"
        // and does not replace it.
        QTest::keyClicks(field, "d");
        QTest::mouseClick(modal->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    });
    const auto result = QtDesktopServices::runInviteDialog(*dialog);

    EXPECT_TRUE(openAfterRefusal);
    EXPECT_EQ(keptText, QStringLiteral("goo"));
    EXPECT_EQ(shownReason, QStringLiteral("请粘贴完整的一次性邀请。"));
    EXPECT_EQ(fieldDescription, shownReason) << "a screen reader hears why with the field";
    EXPECT_TRUE(focusInField);
    EXPECT_LT(fieldBottom, errorTop);
    EXPECT_LT(errorTop, confirmTop);
    // One check for each attempt to confirm, in order, and none while typing.
    EXPECT_EQ(checked, (std::vector<std::string>{"goo", "good"}));
    EXPECT_EQ(result, "good");
    // Closed: neither the text nor the reason is kept.
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(error->text().isEmpty());
    EXPECT_TRUE(
        QAccessible::queryAccessibleInterface(field)->text(QAccessible::Description).isEmpty());
}

TEST(AskInvite, CancelAfterARefusalReturnsNothingAndWipesTheField) {
    std::vector<std::string> checked;
    auto dialog = QtDesktopServices::makeInviteDialog(checkedInviteRequest(&checked));
    auto* field = dialog->findChild<QLineEdit*>("inviteField");
    // The refused text is still in the field when Escape arrives, so this covers leaving with
    // something to wipe.
    test::answerModal([&](QWidget* modal) {
        QTest::keyClicks(field, "bad");
        QTest::mouseClick(modal->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
        QCoreApplication::processEvents();
        QTest::keyClick(field, Qt::Key_Escape);
    });
    EXPECT_EQ(QtDesktopServices::runInviteDialog(*dialog), std::nullopt);
    // Cancelling must not run the check again, so only the click on confirm is recorded.
    EXPECT_EQ(checked, (std::vector<std::string>{"bad"}));
    EXPECT_TRUE(field->text().isEmpty());
    field->setEchoMode(QLineEdit::Normal);
    field->undo();
    EXPECT_TRUE(field->text().isEmpty());
}

// --- Alert -------------------------------------------------------------------------

TEST(Alert, ShowsBothTextsWithOnePlainButton) {
    QString text, informative;
    // Starts as a value the alert must not have, so the NoIcon check passes only if the callback
    // really read the box.
    QMessageBox::Icon icon = QMessageBox::Critical;
    qsizetype buttons = 0;
    test::answerModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // Copied while the box is open, as it need not outlive showAlert.
        text = box->text();
        informative = box->informativeText();
        icon = box->icon();
        buttons = box->buttons().size();
        box->buttons().value(0)->click();
    });
    QtDesktopServices().showAlert("登录时启动", "暂时无法更新登录项。<b>不是标记</b>");

    EXPECT_EQ(text, QStringLiteral("登录时启动"));
    // The tag must still be there as written, neither stripped nor escaped.
    EXPECT_EQ(informative, QStringLiteral("暂时无法更新登录项。<b>不是标记</b>"));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, 1);
}

// Without a name of its own the box could be announced by its window title, so the message has to
// be the accessible name and the longer text its description.
TEST(Alert, IsNamedByItsMessageNotTheApplication) {
    auto alert = QtDesktopServices::makeAlert("登录时启动", "暂时无法更新登录项。");
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(alert.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("登录时启动"));
    EXPECT_EQ(box->text(QAccessible::Description), QStringLiteral("暂时无法更新登录项。"));
}

// --- File manager and clipboard ----------------------------------------------------

class OpenFolder : public ::testing::TestWithParam<const char*> {};

TEST_P(OpenFolder, HandsTheFolderToTheDesktopAsAFileUrl) {
    test::UrlRecorder recorder;
    // While this is registered, Qt passes file URLs to the recorder's open slot and starts no
    // program.
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    QtDesktopServices().openFolder(GetParam());
    // Removed before the assertions: a fatal one returns at once and would leave Qt with a handler
    // whose recorder is gone.
    QDesktopServices::unsetUrlHandler("file");

    ASSERT_EQ(recorder.opened.size(), 1u);
    EXPECT_TRUE(recorder.opened.front().isLocalFile());
    EXPECT_EQ(recorder.opened.front().toLocalFile().toStdString(), GetParam());
}

// In a URL, # starts a fragment, ? a query, and %20 means a space. A path parsed as a URL string
// would lose or change them, so they must come back exactly as given.
INSTANTIATE_TEST_SUITE_P(Paths, OpenFolder,
                         ::testing::Values("/home/me/Photos/Oskeltra", "/home/me/照片 #1/?x%20",
                                           "/with space/Oskeltra"));

TEST(Clipboard, ClearThenSetLeavesExactlyTheText) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard takes ownership of this object in setMimeData, so the test does not delete it.
    auto* old = new QMimeData;
    old->setText("old");
    // A second format beside the text, to show at the end that the old HTML is gone and not just
    // covered by new text.
    old->setHtml("<b>old</b>");
    clipboard->setMimeData(old);

    QtDesktopServices desktop;
    desktop.clearClipboard();
    EXPECT_TRUE(clipboard->text().isEmpty());

    // The space and the non-ASCII letters must stay as they are and not be percent-encoded,
    // although the text looks like a link.
    const std::string pairing = "oskeltra://pair?code=配对 1";
    desktop.setClipboardText(pairing);
    EXPECT_EQ(clipboard->text().toStdString(), pairing);
    ASSERT_NE(clipboard->mimeData(), nullptr);
    EXPECT_FALSE(clipboard->mimeData()->hasHtml());
}

} // namespace
} // namespace oskeltra

#include "moc_UrlRecorder.cpp"
