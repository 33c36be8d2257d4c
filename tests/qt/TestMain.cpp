#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// Every run gets a home of its own, so settings, Qt's dialog state and caches never
// touch the user's and parallel runs never meet.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oskeltra-qt-tests-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return 2;
    const QString home = QString::fromStdString(pattern);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/.cache").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    qputenv("XDG_STATE_HOME", (home + "/.local/state").toUtf8());

    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    QDir(home).removeRecursively();
    return result;
}
