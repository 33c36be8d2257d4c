#include "app/TrayStatus.h"

#include "app/AppTexts.h"
#include "model/Texts.h"
#include "ui/Texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

namespace oskeltra {

bool hostInTrouble(const std::string& error) {
    return !error.empty() && error != texts::inviteMalformed;
}

QString firstSentence(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QChar(0x3002) || c == QChar(0xff01) || c == QChar(0xff1f))
            return text.left(i + 1);
        // Latin marks end a sentence only before a space ("v1.2" is one word).
        if ((c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?')) &&
            i + 1 < text.size() && text.at(i + 1).isSpace())
            return text.left(i + 1);
    }
    return text;
}

QString trayToolTip(const TrayInputs& in) {
    const auto ui = [](const char* text) {
        return QCoreApplication::translate(textcontexts::ui, text);
    };
    QStringList lines{QString::fromUtf8(texts::appName)};
    if (!in.root) {
        lines << ui(viewtexts::chooseLocation);
        return lines.join(QLatin1Char('\n'));
    }
    if (!in.error.empty())
        lines << firstSentence(QCoreApplication::translate(textcontexts::model, in.error.c_str()));
    else if (in.status && in.status->online)
        lines << ui(in.status->remote ? viewtexts::remoteOnline : viewtexts::localOnline);
    else if (in.status)
        lines << ui(viewtexts::connecting);
    else
        lines << ui(viewtexts::starting);
    lines << QDir::toNativeSeparators(QString::fromStdString(*in.root));
    return lines.join(QLatin1Char('\n'));
}

} // namespace oskeltra
