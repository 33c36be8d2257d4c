#pragma once

#include "model/HostStatus.h"
#include "ui/Icons.h"

#include <QImage>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace oskeltra {

// What the view reads from the model at a rebuild, and how it makes the QR image.
struct ViewInputs {
    std::optional<std::string> root;
    std::optional<HostStatus> status;
    bool busy = false;
    std::string error;
    bool startsAtLogin = false;
    // Asked only when the status is online with a non-empty pairing.
    std::function<std::optional<QImage>(const std::string&)> pairingImage;
};

// The header's service label: a text key and its symbol.
struct StatusLabel {
    std::string_view title;
    Symbol symbol = Symbol::CircleDotted;
    bool operator==(const StatusLabel&) const = default;
};

// Blank: a pairing the QR image cannot carry, where a symbol would claim success.
enum class PairingContent { QrImage, Progress, CheckmarkSymbol, QrcodeSymbol, Blank };

enum class ActionGroup { None, Invite, Pairing };

// Everything the window shows, as a plain value.
struct ViewState {
    std::optional<StatusLabel> statusLabel;
    bool firstChoice = true;

    // The main panel; left at these defaults while the first-choice panel shows.
    PairingContent pairingContent = PairingContent::QrcodeSymbol;
    std::string pairing; // the text the QR image carries, when it shows
    QImage qrImage;      // null unless pairingContent is QrImage
    std::string caption;
    bool captionIsKey = true; // a fixed text to look up, not the host's words
    ActionGroup actions = ActionGroup::None;
    bool pairingExpiredShown = false;
    bool copyEnabled = false;
    std::optional<std::string> error; // the error block, with its text
    bool folderEnabled = false;
    bool startsAtLogin = false;

    bool operator==(const ViewState&) const = default;
};

ViewState makeViewState(const ViewInputs& inputs);

} // namespace oskeltra
