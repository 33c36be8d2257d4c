#include "platform/qt/QtDefaults.h"

#include <QSettings>

namespace oskeltra {

namespace {

QSettings openSettings() {
    return {QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Oskeltra"),
            QStringLiteral("Oskeltra")};
}

// QSettings keeps text as QString: bytes that are not UTF-8 come back as U+FFFD, which would
// name another path. A value holding it cannot be told from such a one and is not used.
bool lossy(const QString& text) {
    return text.contains(QChar::ReplacementCharacter);
}

// Whether `bytes` survive the trip through QString unchanged.
bool carried(const std::string& bytes) {
    return QString::fromStdString(bytes).toStdString() == bytes;
}

} // namespace

std::optional<std::string> QtDefaults::string(const std::string& key) const {
    const auto settings = openSettings();
    const QVariant value = settings.value(QString::fromStdString(key));
    // A list or any other typed value is not a string.
    if (!value.isValid() || value.typeId() != QMetaType::QString || lossy(value.toString()))
        return std::nullopt;
    return value.toString().toStdString();
}

bool QtDefaults::unreadable(const std::string& key) const {
    const auto settings = openSettings();
    const QVariant value = settings.value(QString::fromStdString(key));
    return value.typeId() == QMetaType::QString && lossy(value.toString());
}

bool QtDefaults::setString(const std::string& key, const std::optional<std::string>& value) {
    // Written as QString, it would be stored as another path.
    if (value && !carried(*value))
        return false;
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
