#include "platform/linux/DesktopEntry.h"

#include <QStringDecoder>
#include <QStringList>

namespace oskeltra {

namespace {

const QString mainGroup = QStringLiteral("Desktop Entry");

bool isReservedInExec(QChar c) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

QString unescapeString(const QString& raw) {
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            out += c;
            out += next;
        }
    }
    return out;
}

QString escapeString(const QString& plain) {
    QString out;
    out.reserve(plain.size());
    for (const QChar c : plain) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One Exec argument: in double quotes when it holds a reserved character, with the
// characters special inside them escaped; "%" doubled in any case.
QString quoteArgument(const QString& argument) {
    QString out;
    bool quote = false;
    for (const QChar c : argument) {
        if (c == QLatin1Char('%')) {
            out += QStringLiteral("%%");
            continue;
        }
        if (isReservedInExec(c))
            quote = true;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    // Unquoted, none of the escaped characters can occur: each of them is reserved.
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::parse(const QByteArray& text) {
    // Key files are UTF-8; a file that is not cannot be ours.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(text);
    if (utf8.hasError() || text.contains('\0'))
        return std::nullopt;

    DesktopEntry entry;
    std::optional<QString> group;
    bool sawGroup = false;
    for (QString line : decoded.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (!trimmed.endsWith(QLatin1Char(']')) || trimmed.size() < 3)
                return std::nullopt;
            group = trimmed.mid(1, trimmed.size() - 2);
            if (!sawGroup && *group != mainGroup)
                return std::nullopt;
            sawGroup = true;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!group || equals < 0)
            return std::nullopt;
        const QString key = line.left(equals).trimmed();
        if (key.isEmpty())
            return std::nullopt;
        if (*group == mainGroup)
            entry.entries[key] = line.mid(equals + 1).trimmed();
    }
    if (!sawGroup)
        return std::nullopt;
    return entry;
}

QString DesktopEntry::execValue(const QString& program) {
    // GLib looks for the program named in Exec before it undoes "%%", so it would not find a
    // path with "%" and skip the entry; a shell stands in front and gets the expanded path.
    if (program.contains(QLatin1Char('%')))
        return escapeString(quoteArgument(QStringLiteral("/bin/sh")) + QStringLiteral(" -c ") +
                            quoteArgument(QStringLiteral("exec \"$0\"")) + QLatin1Char(' ') +
                            quoteArgument(program));
    return escapeString(quoteArgument(program));
}

QString DesktopEntry::stringValue(const QString& plain) {
    return escapeString(plain);
}

std::optional<QString> DesktopEntry::value(const QString& key) const {
    const auto found = entries.find(key);
    if (found == entries.end())
        return std::nullopt;
    return unescapeString(found->second);
}

std::optional<bool> DesktopEntry::boolean(const QString& key) const {
    const std::optional<QString> text = value(key);
    if (!text)
        return std::nullopt;
    // GLib, which the desktops read autostart files with, also takes 1 and 0.
    if (*text == QLatin1String("true") || *text == QLatin1String("1"))
        return true;
    if (*text == QLatin1String("false") || *text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

} // namespace oskeltra
