#pragma once

#include <string_view>

// Why something of the platform failed, for maintainers. Every area is the Qt logging
// category "oskeltra.<area>" and is off unless QT_LOGGING_RULES turns it on, for example
// QT_LOGGING_RULES="oskeltra.*=true". Plain C++, so adapters without Qt can say why too.
namespace oskeltra::logging {

enum class Area { Launch, Dbus, LoginItem, Instance, Translations };

// Writes one line when the area is on. The line goes out as given: never pass a token, an
// invite, an environment or an argument vector.
void note(Area area, std::string_view message);

// The line for a failed system call: "<what>: <strerror(error)>".
void noteError(Area area, std::string_view what, int error);

} // namespace oskeltra::logging
