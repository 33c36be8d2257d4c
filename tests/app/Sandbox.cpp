/*
 * Lays out a temporary directory tree for one run of the program and builds the environment that
 * keeps the run inside it. The constructor makes the directories and sets `ready`;
 * saveLibraryFolder() and environment() then work from the same root, so a caller checks valid()
 * first. QTemporaryDir removes the tree when the Sandbox is destroyed, so a child process still
 * using it has to end before that.
 */
#include "tests/app/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace oskeltra {

Sandbox::Sandbox() {
    if (!directory.isValid())
        return;
    QDir dir(directory.path());
    // The chain stops at the first failure, so `ready` is true only when all three directories
    // exist and the runtime one is open to its owner alone.
    ready =
        dir.mkpath(QStringLiteral("home")) && dir.mkpath(QStringLiteral("config")) &&
        dir.mkpath(QStringLiteral("runtime")) &&
        QFile::setPermissions(runtimeDirectory(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
}

bool Sandbox::saveLibraryFolder() {
    // QFile creates no parent directories, and the constructor makes only `config` itself.
    if (!QDir().mkpath(configHome() + QStringLiteral("/Oskeltra")))
        return false;
    QFile settings(configHome() + QStringLiteral("/Oskeltra/Oskeltra.conf"));
    if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = "[General]\nLibraryDirectory=" + libraryFolder().toUtf8() + "\n";
    return settings.write(text) == text.size();
}

std::vector<std::string> Sandbox::environment() const {
    const std::string base = root().toStdString();
    // Starts from an empty list, not from the caller's environment, so a variable such as DISPLAY
    // does not leak in.
    std::vector<std::string> env = {
        "HOME=" + base + "/home",
        "XDG_CONFIG_HOME=" + configHome().toStdString(),
        "XDG_RUNTIME_DIR=" + runtimeDirectory().toStdString(),
        "XDG_CACHE_HOME=" + base + "/home/.cache",
        "XDG_DATA_HOME=" + base + "/home/.local/share",
        // The program shows its source texts, which the tests compare against.
        "LANG=zh_CN.UTF-8",
        "QT_QPA_PLATFORM=offscreen",
        "TAVRIN_PHONE_BIND=127.0.0.1",
        "TAVRIN_PHONE_PORT=0",
        // Neither the session's nor the machine's bus: no real idle-sleep lock is taken.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + base + "/no-session-bus",
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + base + "/no-system-bus",
    };
    if (const char* path = std::getenv("PATH"))
        env.push_back(std::string("PATH=") + path);
    // A sanitizer build keeps its settings in the child.
    for (char** entry = environ; *entry; ++entry)
        for (const char* prefix : {"ASAN_", "UBSAN_", "TSAN_", "LSAN_"})
            if (std::strncmp(*entry, prefix, std::strlen(prefix)) == 0)
                env.emplace_back(*entry);
    return env;
}

} // namespace oskeltra
