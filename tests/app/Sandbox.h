#pragma once

#include <QString>
#include <QTemporaryDir>
#include <string>
#include <vector>

namespace oskeltra {

// A private home for one run of the program: HOME, XDG_CONFIG_HOME, a user-only
// XDG_RUNTIME_DIR, and no way to reach a real desktop session or system bus.
class Sandbox {
public:
    Sandbox();

    bool valid() const { return ready; }
    // Saves `<root>/lib/Oskeltra` as the library folder, as an earlier run would have.
    bool saveLibraryFolder();

    QString root() const { return directory.path(); }
    QString configHome() const { return root() + QStringLiteral("/config"); }
    QString runtimeDirectory() const { return root() + QStringLiteral("/runtime"); }
    QString libraryFolder() const { return root() + QStringLiteral("/lib/Oskeltra"); }
    QString logFile() const { return root() + QStringLiteral("/program.log"); }

    // The program's whole environment, as NAME=value entries.
    std::vector<std::string> environment() const;

private:
    QTemporaryDir directory;
    bool ready = false;
};

} // namespace oskeltra
