#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>

namespace oskeltra {

// The bits of the Desktop Entry format the login item needs: reading the main group of a
// key file, and writing an Exec value.
class DesktopEntry {
public:
    // The "[Desktop Entry]" group's keys and raw values; nullopt when the text is not a key
    // file or its first group is not "[Desktop Entry]".
    static std::optional<DesktopEntry> parse(const QByteArray& text);

    // The Exec value that runs `program` with no arguments: quoted where the program's path
    // holds reserved characters, with "%" doubled and the key file's own escapes applied; a
    // path with "%" is run through /bin/sh, which GLib-based desktops need.
    static QString execValue(const QString& program);
    // A string value as the key file holds it: the key file's escapes applied.
    static QString stringValue(const QString& plain);

    // A key's value with the key file's escapes undone, or nullopt when absent.
    std::optional<QString> value(const QString& key) const;
    // A boolean key as the desktops read it; nullopt when absent or not a boolean.
    std::optional<bool> boolean(const QString& key) const;

private:
    std::map<QString, QString> entries;
};

} // namespace oskeltra
