/*
 * Turns one snapshot of the model into the plain value the window shows, keeping no state between
 * calls. The header label is settled first, since it shows even before a root is chosen. The QR
 * image is then tried once, and its outcome together with online and busy picks the panel content,
 * caption and actions.
 */
#include "ui/ViewState.h"

#include "ui/Texts.h"

namespace oskeltra {

ViewState makeViewState(const ViewInputs& in) {
    ViewState s;
    const bool online = in.status && in.status->online;
    const bool pairingEmpty = !in.status || in.status->pairing.empty();

    if (in.status) {
        if (in.status->online)
            s.statusLabel =
                StatusLabel{in.status->remote ? viewtexts::remoteOnline : viewtexts::localOnline,
                            Symbol::CircleFill};
        else
            s.statusLabel = StatusLabel{viewtexts::connecting, Symbol::CircleDotted};
    }

    s.firstChoice = !in.root.has_value();
    // Everything below keeps its default here, so an error or a busy flag does not reach the view
    // until a root exists.
    if (s.firstChoice)
        return s;

    std::optional<QImage> image;
    if (online && !pairingEmpty && in.pairingImage)
        image = in.pairingImage(in.status->pairing);
    // An unset pairingImage, an empty result and a null image all count as not drawn.
    const bool drawn = image && !image->isNull();
    // A pairing too long for any QR symbol: nothing to scan, but it can still be copied.
    const bool undrawable = online && !pairingEmpty && !drawn;
    if (drawn) {
        s.pairingContent = PairingContent::QrImage;
        s.pairing = in.status->pairing;
        s.qrImage = *image;
    } else if (in.busy) {
        // Ranks below a drawn code, so being busy never hides a code that can be scanned.
        s.pairingContent = PairingContent::Progress;
    } else if (undrawable) {
        s.pairingContent = PairingContent::Blank;
    } else {
        s.pairingContent = online ? PairingContent::CheckmarkSymbol : PairingContent::QrcodeSymbol;
    }

    if (undrawable) {
        s.caption = viewtexts::pairingNotDrawable;
    } else if (online) {
        s.caption = viewtexts::scanInstruction;
    } else if (in.status && !in.status->message.empty()) {
        s.caption = in.status->message;
        // The host's words are shown as they are, not looked up.
        s.captionIsKey = false;
    } else if (in.status || in.busy || in.error.empty()) {
        // With no status, not busy and an error of "x", the caption stays empty.
        s.caption = viewtexts::starting;
    }
    // Otherwise nothing is starting: the error block alone says what is wrong.

    if (online) {
        s.actions = ActionGroup::Pairing;
        s.pairingExpiredShown = pairingEmpty;
        s.copyEnabled = !pairingEmpty;
    } else if (in.status && in.status->remote) {
        s.actions = ActionGroup::Invite;
    }

    if (!in.error.empty())
        s.error = in.error;
    // Any status will do, even an offline one.
    s.folderEnabled = in.status.has_value();
    s.startsAtLogin = in.startsAtLogin;
    return s;
}

} // namespace oskeltra
