#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// Every run gets a home of its own. The hosts the tests start keep their phone listener on
// loopback at a port of the system's choice, so parallel runs never meet on 8732.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TAVRIN_PHONE_BIND", "127.0.0.1");
    qputenv("TAVRIN_PHONE_PORT", "0");
    qunsetenv("PHOTO_CONTROL_TOKEN");
    qunsetenv("PHOTO_CONTROL_PARENT");

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/oskeltra-integration-home-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return 2;
    const QString home = QString::fromStdString(pattern);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/.cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.toUtf8());

    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    QDir(home).removeRecursively();
    return result;
}
