#include "platform/qt/QtDefaults.h"

#include <QSettings>

namespace oskeltra {

namespace {

QSettings openSettings() {
    return {QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Oskeltra"),
            QStringLiteral("Oskeltra")};
}

} // namespace

std::optional<std::string> QtDefaults::string(const std::string& key) const {
    const auto settings = openSettings();
    const QVariant value = settings.value(QString::fromStdString(key));
    // A list or any other typed value is not a string.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString().toStdString();
}

bool QtDefaults::setString(const std::string& key, const std::optional<std::string>& value) {
    auto settings = openSettings();
    const auto name = QString::fromStdString(key);
    // The value already stored is not written again: every launch restores the library
    // folder through here, and a rewrite waits on the disk twice (the lock file and the
    // file itself are synced), for tens of milliseconds while other work writes.
    const QVariant stored = settings.value(name);
    const bool unchanged = value ? stored.typeId() == QMetaType::QString &&
                                       stored.toString() == QString::fromStdString(*value)
                                 : !settings.contains(name);
    if (unchanged && settings.status() == QSettings::NoError)
        return true;
    if (value)
        settings.setValue(name, QString::fromStdString(*value));
    else
        settings.remove(name);
    settings.sync();
    // A read-only or full file system fails here, not at setValue().
    return settings.status() == QSettings::NoError;
}

} // namespace oskeltra
