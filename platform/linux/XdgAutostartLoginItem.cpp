#include "platform/linux/XdgAutostartLoginItem.h"

#include "platform/Logging.h"
#include "platform/linux/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace oskeltra {

namespace {

QString defaultConfigHome() {
    QString fromEnvironment = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base-directory rules say a relative value is invalid and must be ignored.
    if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment))
        return fromEnvironment;
    return QDir::homePath() + QStringLiteral("/.config");
}

// Creates `path` and missing parents, new ones private to the user as the base-directory
// rules ask. False when a component exists but is not a directory.
bool makeDirectories(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QString prefix;
    const QStringList parts = clean.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            prefix += QLatin1Char('/');
        prefix += parts[i];
        if (parts[i].isEmpty())
            continue;
        const QByteArray native = QFile::encodeName(prefix);
        if (::mkdir(native.constData(), 0700) == 0)
            continue;
        struct stat info {};
        if (errno != EEXIST || ::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

QByteArray entryText(const QString& executable) {
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Oskeltra\n"
                                        "Exec=") +
                         DesktopEntry::execValue(executable) +
                         // Once the program is removed, the session skips the entry
                         // instead of failing to start it at every login.
                         QStringLiteral("\nTryExec=") + DesktopEntry::stringValue(executable) +
                         QStringLiteral("\n"
                                        "Icon=oskeltra\n"
                                        "Terminal=false\n"
                                        "StartupNotify=false\n"
                                        "X-GNOME-Autostart-enabled=true\n"
                                        // Gives the tray host time to appear before we do.
                                        "X-GNOME-Autostart-Delay=5\n");
    return text.toUtf8();
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString executable, std::optional<QString> configHome)
    : executable(std::move(executable))
    , autostartDirectory(configHome.value_or(defaultConfigHome()) + QStringLiteral("/autostart")) {}

QString XdgAutostartLoginItem::entryPath() const {
    return autostartDirectory + QStringLiteral("/oskeltra.desktop");
}

LoginItem::Status XdgAutostartLoginItem::status() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return Status::NotRegistered;
    // Far beyond any entry of ours; a huge file there is not one.
    constexpr qint64 limit = qint64{64} * 1024;
    const QByteArray text = file.read(limit + 1);
    if (text.size() > limit)
        return Status::NotRegistered;
    const std::optional<DesktopEntry> entry = DesktopEntry::parse(text);
    if (!entry)
        return Status::NotRegistered;
    if (entry->boolean(QStringLiteral("Hidden")).value_or(false))
        return Status::NotRegistered;
    if (!entry->boolean(QStringLiteral("X-GNOME-Autostart-enabled")).value_or(true))
        return Status::NotRegistered;
    return Status::Enabled;
}

bool XdgAutostartLoginItem::registerItem() {
    if (!makeDirectories(autostartDirectory)) {
        logging::noteError(logging::Area::LoginItem,
                           "cannot make " + autostartDirectory.toStdString(), errno);
        return false;
    }
    QSaveFile file(entryPath());
    const QByteArray text = entryText(executable);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    if (!written || !file.commit()) {
        logging::note(logging::Area::LoginItem, "cannot write " + entryPath().toStdString() + ": " +
                                                    file.errorString().toStdString());
        return false;
    }
    return true;
}

bool XdgAutostartLoginItem::unregisterItem() {
    const QByteArray native = QFile::encodeName(entryPath());
    if (::unlink(native.constData()) == 0)
        return true;
    // Nothing there, or no directory to hold it: the item is already gone.
    if (errno == ENOENT || errno == ENOTDIR)
        return true;
    logging::noteError(logging::Area::LoginItem, "cannot remove " + entryPath().toStdString(),
                       errno);
    return false;
}

} // namespace oskeltra
