/*
 * Walks the user's languages in order of preference and installs the translators for the first
 * usable one. The source texts are Chinese, so that language needs no catalogue of the
 * application's own, only Qt's.
 */
#include "platform/qt/QtTranslations.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <optional>

namespace oskeltra {

namespace {

const QString chinese = QStringLiteral("zh_CN");
const QString english = QStringLiteral("en");

bool loadOwn(QTranslator& translator, const QLocale& locale) {
    // A regional locale falls back to the plain language: en_US can be served by oskeltra_en.
    return translator.load(locale, QStringLiteral("oskeltra"), QStringLiteral("_"),
                           QStringLiteral(":/i18n"));
}

} // namespace

QString installTranslations(const QLocale& locale) {
    auto* application = QCoreApplication::instance();
    std::optional<QString> language;
    auto* own = new QTranslator(application);
    for (const QString& tag : locale.uiLanguages()) {
        const QLocale candidate(tag);
        // Only the language is compared, so zh_TW also ends as zh_CN.
        if (candidate.language() == QLocale::Chinese) {
            language = chinese;
            break;
        }
        if (loadOwn(*own, candidate)) {
            language = own->language();
            break;
        }
    }
    // Everyone else reads English, the language a desktop falls back to; C and POSIX too.
    if (!language && loadOwn(*own, QLocale(QLocale::English)))
        language = english;
    // Empty when Chinese was chosen or no catalogue loaded; installing it would add nothing.
    if (own->isEmpty())
        delete own;
    else
        QCoreApplication::installTranslator(own);
    // Without even the English catalogue, the source texts show, and those are Chinese.
    QString shown = language.value_or(chinese);

    // Qt's own texts are English at the source.
    if (shown.startsWith(english))
        return shown;
    auto* qt = new QTranslator(application);
    if (qt->load(QStringLiteral("qtbase_") + shown,
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt);
    } else {
        logging::note(logging::Area::Translations, "no Qt catalogue for " + shown.toStdString());
        delete qt;
    }
    return shown;
}

} // namespace oskeltra
