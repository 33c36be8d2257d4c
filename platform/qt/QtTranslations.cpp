#include "platform/qt/QtTranslations.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace oskeltra {

QString installTranslations(const QLocale& locale) {
    auto* application = QCoreApplication::instance();
    QString language = QStringLiteral("zh_CN");
    auto* own = new QTranslator(application);
    for (const QString& tag : locale.uiLanguages()) {
        const QLocale candidate(tag);
        if (candidate.language() == QLocale::Chinese)
            break;
        if (own->load(candidate, QStringLiteral("oskeltra"), QStringLiteral("_"),
                      QStringLiteral(":/i18n"))) {
            language = own->language();
            break;
        }
    }
    if (own->isEmpty())
        delete own;
    else
        QCoreApplication::installTranslator(own);

    auto* qt = new QTranslator(application);
    if (qt->load(QStringLiteral("qtbase_") + language,
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt);
    } else {
        logging::note(logging::Area::Translations, "no Qt catalogue for " + language.toStdString());
        delete qt;
    }
    return language;
}

} // namespace oskeltra
