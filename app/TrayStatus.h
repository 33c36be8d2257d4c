#pragma once

#include "model/HostStatus.h"

#include <QString>
#include <optional>
#include <string>

namespace oskeltra {

// What the tray item reads from the model.
struct TrayInputs {
    std::optional<std::string> root;
    std::optional<HostStatus> status;
    std::string error;
};

// The model's error is about the host (the tray badge, the notice), not about something the
// user just typed wrong in front of the window.
bool hostInTrouble(const std::string& error);

// "Oskeltra", the state in a word or the error's first sentence, and the library folder, one
// a line, in the user's language.
QString trayToolTip(const TrayInputs& in);

// Up to and with the first sentence's end mark; all of `text` when it has none.
QString firstSentence(const QString& text);

} // namespace oskeltra
