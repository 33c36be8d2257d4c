/*
 * Turns request structs into modal Qt dialogs and gives the user's answer back as an optional
 * string. A make function builds each dialog and passes ownership to its caller, a run function
 * executes it and reads the result, and the overrides chain the two. The invite pair shares no
 * pointers: the run step finds the field and the error label again by object name. Opening a
 * folder and writing the clipboard are single calls that report nothing back.
 */
#include "platform/qt/QtDesktopServices.h"

#include "platform/Localizable.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>
#include <vector>

namespace oskeltra {

namespace {

// These names are the link between building and running: runInviteDialog looks its children up by
// them, so a renamed child reads as missing and the answer is lost.
const auto messageLabelName = QStringLiteral("messageLabel");
const auto informativeLabelName = QStringLiteral("informativeLabel");
const auto inviteFieldName = QStringLiteral("inviteField");
const auto inviteErrorName = QStringLiteral("inviteError");

// Every text the model hands these dialogs is one of its fixed sentences.
QString localized(const std::string& text) {
    // The source sentence itself is the lookup key; without a matching translation it comes back
    // unchanged.
    return QCoreApplication::translate(textcontexts::model, text.c_str());
}

QLabel* makeLabel(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(localized(text), parent);
    // Plain text keeps characters such as < and & literal instead of letting Qt detect markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// QFileDialog has no message of its own: its grid moves down one row and the
// message takes the top row across all columns.
void putAboveContents(QFileDialog& dialog, QWidget* widget) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    // Without a grid there is no top row to free, so the widget goes to the end of whatever layout
    // exists.
    if (!grid) {
        if (dialog.layout())
            dialog.layout()->addWidget(widget);
        return;
    }
    std::vector<std::tuple<QLayoutItem*, int, int, int, int>> items;
    // Taking item 0 moves the next one to index 0, so the loop drains the grid. The position has
    // to be read first, because the grid forgets it once the item is taken.
    while (grid->count() > 0) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(0, &row, &column, &rowSpan, &columnSpan);
        items.emplace_back(grid->takeAt(0), row, column, rowSpan, columnSpan);
    }
    // An emptied grid keeps its row and column counts, so both still describe the old arrangement
    // here.
    const int columns = std::max(1, grid->columnCount());
    // Runs from the bottom up so that each value is read before it is overwritten: with three
    // rows, 2 goes to 3, 1 to 2, 0 to 1. The row count is taken once, since writing to row + 1
    // enlarges the grid.
    for (int row = grid->rowCount() - 1; row >= 0; --row) {
        grid->setRowStretch(row + 1, grid->rowStretch(row));
        grid->setRowMinimumHeight(row + 1, grid->rowMinimumHeight(row));
    }
    // Row 0 still holds the values just copied to row 1; the message row must not inherit them.
    grid->setRowStretch(0, 0);
    grid->setRowMinimumHeight(0, 0);
    grid->addWidget(widget, 0, 0, 1, columns);
    for (auto& [item, row, column, rowSpan, columnSpan] : items)
        grid->addItem(item, row + 1, column, rowSpan, columnSpan, item->alignment());
}

} // namespace

std::unique_ptr<QFileDialog>
QtDesktopServices::makeFolderDialog(const FolderPanelRequest& request) {
    auto dialog = std::make_unique<QFileDialog>();
    // Qt's own dialog: the desktop's portal dialog cannot show a message.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setWindowTitle(localized(request.title));
    dialog->setLabelText(QFileDialog::Accept, localized(request.prompt));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Files take precedence: once they can be chosen, folders serve for navigation only, whatever
    // canChooseDirectories says.
    if (request.canChooseFiles)
        dialog->setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                            : QFileDialog::ExistingFile);
    else
        dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly,
                      request.canChooseDirectories && !request.canChooseFiles);
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    // Never the working directory, which for a program started from the desktop means
    // nothing to the user.
    const QString start = QString::fromStdString(request.directory);
    // An empty path, a missing one and one that names a file all fall back to the home directory.
    dialog->setDirectory(!start.isEmpty() && QFileInfo(start).isDir() ? start : QDir::homePath());

    auto* message = makeLabel(request.message, dialog.get());
    message->setObjectName(messageLabelName);
    // Needs the grid of Qt's own dialog, so the non-native option has to be set before this point.
    putAboveContents(*dialog, message);
    return dialog;
}

std::optional<std::string> QtDesktopServices::runFolderDialog(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Only the first path is returned, even where the dialog allows several. An empty list yields
    // an empty string here rather than an out-of-range access.
    const QString chosen = dialog.selectedFiles().value(0);
    if (chosen.isEmpty())
        return std::nullopt;
    // Cleaning works on the text alone: "/home/a/../b/" becomes "/home/b", and symbolic links stay
    // as they are.
    return QDir::cleanPath(QFileInfo(chosen).absoluteFilePath()).toStdString();
}

std::unique_ptr<QDialog> QtDesktopServices::makeInviteDialog(const InviteAlertRequest& request) {
    auto dialog = std::make_unique<QDialog>();
    dialog->setModal(true);

    auto* message = makeLabel(request.messageText, dialog.get());
    message->setObjectName(messageLabelName);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);

    auto* informative = makeLabel(request.informativeText, dialog.get());
    informative->setObjectName(informativeLabelName);

    auto* field = new QLineEdit(dialog.get());
    field->setObjectName(inviteFieldName);
    // An assistive tool names the dialog and the field by the message, the field's label,
    // in the language the labels show.
    dialog->setAccessibleName(localized(request.messageText));
    dialog->setAccessibleDescription(localized(request.informativeText));
    message->setBuddy(field);
    // The echo mode hides the characters on screen; the hints ask the input method not to store,
    // predict or capitalise them.
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
    field->setFixedSize(request.fieldWidth, request.fieldHeight);

    auto* confirm = new QPushButton(localized(request.confirmButton), dialog.get());
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setDefault(true);
    auto* cancel = new QPushButton(localized(request.cancelButton), dialog.get());
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // An auto-default button becomes the default while it has the focus. Turned off here, so Enter
    // still means confirm when Cancel is focused.
    cancel->setAutoDefault(false);
    auto* error = makeLabel(std::string(), dialog.get());
    error->setObjectName(inviteErrorName);
    // A hidden label takes no room in the layout until a refusal shows it.
    error->hide();

    // The unique_ptr is moved out to the caller, so the handler keeps the dialog's own address.
    QDialog* owner = dialog.get();
    // The check is copied into the handler because the request may be gone by the time the button
    // is clicked. The dialog closes as accepted only when the check returns an empty refusal;
    // without a check, any text is accepted.
    QObject::connect(confirm, &QPushButton::clicked, owner,
                     [owner, field, error, check = request.check] {
                         std::string typed = field->text().toStdString();
                         const std::string refusal = check ? check(typed) : std::string();
                         // Only this local copy is overwritten; runInviteDialog reads the accepted
                         // text from the field again.
                         std::fill(typed.begin(), typed.end(), '\0');
                         if (refusal.empty()) {
                             owner->accept();
                             return;
                         }
                         // The text stays, to be corrected; the field also carries the
                         // reason, which a screen reader reads with it.
                         error->setText(localized(refusal));
                         error->show();
                         field->setAccessibleDescription(error->text());
                         // The click moved the focus to the button. This focus reason, unlike Tab,
                         // does not select the whole text, so the next key does not replace it.
                         field->setFocus(Qt::OtherFocusReason);
                     });
    QObject::connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(confirm);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(dialog.get());
    // Ties the window to its size hint, so it grows when the error label appears and cannot be
    // resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(message);
    layout->addWidget(informative);
    layout->addWidget(field);
    layout->addWidget(error);
    layout->addLayout(buttons);

    // Typing and pasting go straight into the field; Enter confirms, Escape cancels.
    field->setFocus(Qt::OtherFocusReason);
    return dialog;
}

std::optional<std::string> QtDesktopServices::runInviteDialog(QDialog& dialog) {
    auto* field = dialog.findChild<QLineEdit*>(inviteFieldName);
    std::optional<std::string> typed;
    // The text must be read before the reset below empties the field. A dialog without the named
    // field gives nullopt even when accepted.
    if (dialog.exec() == QDialog::Accepted && field)
        typed = field->text().toStdString();
    // setText, unlike clear, also drops the undo history.
    if (field) {
        field->setText(QString());
        field->setAccessibleDescription(QString());
    }
    // Removes the last refusal, so the same dialog can be run again without a stale message.
    if (auto* error = dialog.findChild<QLabel*>(inviteErrorName)) {
        error->clear();
        error->hide();
    }
    return typed;
}

std::unique_ptr<QMessageBox> QtDesktopServices::makeAlert(const std::string& messageText,
                                                          const std::string& informativeText) {
    auto alert = std::make_unique<QMessageBox>();
    // Applies to both texts, which would otherwise be checked for markup.
    alert->setTextFormat(Qt::PlainText);
    alert->setText(localized(messageText));
    alert->setInformativeText(localized(informativeText));
    // Read out as the window shows it: a message box would take the application's name.
    alert->setAccessibleName(alert->text());
    alert->setAccessibleDescription(alert->informativeText());
    alert->setStandardButtons(QMessageBox::Ok);
    alert->setDefaultButton(QMessageBox::Ok);
    return alert;
}

std::optional<std::string> QtDesktopServices::chooseFolder(const FolderPanelRequest& request) {
    // The temporary dialog lives until the end of the full expression, so it outlasts the run and
    // is destroyed before the caller gets control.
    return runFolderDialog(*makeFolderDialog(request));
}

std::optional<std::string> QtDesktopServices::askInvite(const InviteAlertRequest& request) {
    return runInviteDialog(*makeInviteDialog(request));
}

void QtDesktopServices::showAlert(const std::string& messageText,
                                  const std::string& informativeText) {
    makeAlert(messageText, informativeText)->exec();
}

void QtDesktopServices::openFolder(const std::string& path) {
    // fromLocalFile treats the string as a path, so a '#' or '?' in a folder name is not taken for
    // a fragment or query.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void QtDesktopServices::clearClipboard() {
    // Only the regular clipboard is cleared; on X11 the primary selection is separate and keeps
    // its content.
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

void QtDesktopServices::setClipboardText(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

} // namespace oskeltra
