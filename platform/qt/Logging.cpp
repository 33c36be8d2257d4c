/*
 * Writes notes as Qt warnings under one category per area, silent until a logging rule such as
 * `oskeltra.dbus.warning=true` enables that category. noteError() turns an error number into text
 * and hands the finished line to note().
 */
#include "platform/Logging.h"

#include <QLoggingCategory>
#include <string>
#include <system_error>

namespace oskeltra::logging {

namespace {

// Enabled only from QtFatalMsg up, which Qt never asks of a category: off by default.
Q_LOGGING_CATEGORY(launch, "oskeltra.launch", QtFatalMsg)
Q_LOGGING_CATEGORY(dbus, "oskeltra.dbus", QtFatalMsg)
Q_LOGGING_CATEGORY(loginItem, "oskeltra.loginitem", QtFatalMsg)
Q_LOGGING_CATEGORY(instance, "oskeltra.instance", QtFatalMsg)
Q_LOGGING_CATEGORY(translations, "oskeltra.translations", QtFatalMsg)

const QLoggingCategory& category(Area area) {
    switch (area) {
    case Area::Launch:
        return launch();
    case Area::Dbus:
        return dbus();
    case Area::LoginItem:
        return loginItem();
    case Area::Instance:
        return instance();
    case Area::Translations:
        break;
    }
    // Translations arrives here through its break, as would a value outside the enum.
    return translations();
}

} // namespace

void note(Area area, std::string_view message) {
    const QLoggingCategory& where = category(area);
    if (where.isWarningEnabled())
        qCWarning(where).noquote() << QString::fromUtf8(message.data(), qsizetype(message.size()));
}

void noteError(Area area, std::string_view what, int error) {
    // Tested before the line is built, so a disabled category costs no string work.
    if (!category(area).isWarningEnabled())
        return;
    std::string line(what);
    // `error` is read as an errno value: "open" with ENOENT gives "open: No such file or
    // directory".
    line.append(": ").append(std::error_code(error, std::generic_category()).message());
    note(area, line);
}

} // namespace oskeltra::logging
