#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdlib>
#include <string>

namespace oskeltra::fakes {

// A home of its own for a whole test run, set before Qt starts: settings, dialog state,
// caches and the runtime directory never touch the user's, and parallel runs never meet.
class PrivateHome {
public:
    explicit PrivateHome(const char* name) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        path = QString::fromStdString(pattern);
        qputenv("HOME", path.toUtf8());
        qputenv("XDG_CONFIG_HOME", (path + "/.config").toUtf8());
        qputenv("XDG_CACHE_HOME", (path + "/.cache").toUtf8());
        qputenv("XDG_DATA_HOME", (path + "/.local/share").toUtf8());
        qputenv("XDG_STATE_HOME", (path + "/.local/state").toUtf8());
        qputenv("XDG_RUNTIME_DIR", (path + "/runtime").toUtf8());
        QDir().mkpath(path + "/runtime");
        QFile::setPermissions(path + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~PrivateHome() {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    bool valid() const { return !path.isEmpty(); }
    QString path;
};

} // namespace oskeltra::fakes
