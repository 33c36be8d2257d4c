#pragma once

#include <functional>
#include <optional>
#include <string>

namespace oskeltra {

struct FolderPanelRequest {
    std::string title;
    std::string message;
    std::string prompt;
    // Where the panel opens; empty, or no longer a folder: the user's home folder.
    std::string directory;
    bool canChooseDirectories = true;
    bool canChooseFiles = false;
    bool canCreateDirectories = true;
    bool allowsMultipleSelection = false;
};

struct InviteAlertRequest {
    std::string messageText;
    std::string informativeText;
    std::string confirmButton;
    std::string cancelButton;
    int fieldWidth = 320;
    int fieldHeight = 24;
    // Asked with the field's text each time the user confirms: empty lets the dialog close,
    // a sentence is shown in the dialog, which stays open with the text for correcting it.
    std::function<std::string(const std::string& typed)> check;
};

// The desktop services the model's user actions need; all run on the main thread
// and the modal ones block in a nested loop until the user answers.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // The chosen folder's absolute path, or nullopt when cancelled or empty.
    virtual std::optional<std::string> chooseFolder(const FolderPanelRequest& request) = 0;
    // The field's text once confirmed and passed by the request's check, nullopt when
    // cancelled. The dialog keeps no copy.
    virtual std::optional<std::string> askInvite(const InviteAlertRequest& request) = 0;
    virtual void showAlert(const std::string& messageText, const std::string& informativeText) = 0;
    virtual void openFolder(const std::string& path) = 0;
    virtual void clearClipboard() = 0;
    virtual void setClipboardText(const std::string& text) = 0;
};

} // namespace oskeltra
