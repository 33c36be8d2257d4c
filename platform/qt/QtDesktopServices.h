#pragma once

#include "platform/DesktopServices.h"

#include <memory>

class QDialog;
class QFileDialog;
class QMessageBox;

namespace oskeltra {

// Qt's own dialogs, run modally on the GUI thread, plus the file manager and the
// clipboard. The dialogs are built and run in separate steps so that tests can
// look inside them and answer them without a person.
class QtDesktopServices : public DesktopServices {
public:
    std::optional<std::string> chooseFolder(const FolderPanelRequest& request) override;
    std::optional<std::string> askInvite(const InviteAlertRequest& request) override;
    void showAlert(const std::string& messageText, const std::string& informativeText) override;
    void openFolder(const std::string& path) override;
    void clearClipboard() override;
    void setClipboardText(const std::string& text) override;

    // The message shows in a label named "messageLabel" above the file view.
    static std::unique_ptr<QFileDialog> makeFolderDialog(const FolderPanelRequest& request);
    // The chosen path, absolute and clean, or nullopt when cancelled or empty.
    static std::optional<std::string> runFolderDialog(QFileDialog& dialog);

    // Children named "messageLabel", "informativeLabel", "inviteField", "inviteError"
    // (hidden until the request's check refuses a text), "confirmButton" and "cancelButton".
    static std::unique_ptr<QDialog> makeInviteDialog(const InviteAlertRequest& request);
    // The field's text when confirmed; the field is emptied either way.
    static std::optional<std::string> runInviteDialog(QDialog& dialog);

    static std::unique_ptr<QMessageBox> makeAlert(const std::string& messageText,
                                                  const std::string& informativeText);
};

} // namespace oskeltra
