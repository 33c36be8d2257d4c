#pragma once

#include <QLocale>
#include <QString>

namespace oskeltra {

// Installs the application's catalogue and Qt's own for the first of the user's languages
// that is Chinese or has a catalogue; a user with neither gets English. Chinese is the
// source: a Chinese locale keeps the source texts and takes Qt's Simplified Chinese
// catalogue, so Qt's own buttons speak the same language. Returns the language shown
// ("zh_CN", "en").
QString installTranslations(const QLocale& locale = QLocale());

} // namespace oskeltra
