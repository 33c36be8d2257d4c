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
    if (value)
        settings.setValue(QString::fromStdString(key), QString::fromStdString(*value));
    else
        settings.remove(QString::fromStdString(key));
    settings.sync();
    // A read-only or full file system fails here, not at setValue().
    return settings.status() == QSettings::NoError;
}

} // namespace oskeltra
