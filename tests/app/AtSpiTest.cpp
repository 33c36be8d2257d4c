// The built program as an assistive tool sees it: a real X server, a private session bus,
// the real AT-SPI bus and registry it activates, and a pyatspi client.

#include "tests/app/AppProcess.h"
#include "tests/app/Sandbox.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <thread>

namespace oskeltra {
namespace atspitest {

using namespace std::chrono_literals;

constexpr const char* python = "/usr/bin/python3";
constexpr const char* busLauncher = "/usr/libexec/at-spi-bus-launcher";

// Prints the application's tree as "role|name|states" lines, then presses Toggle on the
// login checkbox. Exit 77: no pyatspi here.
constexpr const char* client = R"PY(
import sys, time
try:
    import pyatspi
except ImportError:
    sys.exit(77)

def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)

deadline = time.time() + 20
nodes, app = [], None
while time.time() < deadline:
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        app = next((a for a in desktop if a is not None and a.name == "Oskeltra"), None)
        if app is not None:
            nodes = list(walk(app))
            if any(n.getRoleName() == "check box" for n in nodes):
                break
    except Exception:
        pass
    time.sleep(0.2)
if app is None:
    print("NO-APP")
    sys.exit(2)
for n in nodes:
    states = n.getState()
    print("%s|%s|%s" % (n.getRoleName(), n.name,
          ",".join(s for s, v in (("showing", pyatspi.STATE_SHOWING),
                                   ("checked", pyatspi.STATE_CHECKED)) if states.contains(v))))
box = next(n for n in nodes if n.getRoleName() == "check box")
action = box.queryAction()
names = [action.getName(i) for i in range(action.nActions)]
print("ACTIONS|" + ",".join(names))
action.doAction(next(i for i, name in enumerate(names) if name.lower() == "toggle"))
print("TOGGLED")
)PY";

class AtSpi : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        if (!QFileInfo::exists(QString::fromLatin1(busLauncher)) ||
            !QFileInfo::exists(QString::fromLatin1(python)))
            GTEST_SKIP() << "at-spi2-core or python3 is not installed";
        ASSERT_TRUE(sandbox.valid());
        ASSERT_TRUE(adoptOrphans());

        xserver.setProgram(QStringLiteral("Xvfb"));
        xserver.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                              QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("1024x768x24")});
        xserver.start();
        if (!xserver.waitForReadyRead(10000))
            GTEST_SKIP() << "Xvfb did not start";
        display = QStringLiteral(":") + QString::fromLatin1(xserver.readLine().trimmed());

        // A session bus of our own; it activates the accessibility bus on first use.
        bus.setProgram(QStringLiteral("dbus-daemon"));
        bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1"),
                          QStringLiteral("--address=unix:path=") + sandbox.root() +
                              QStringLiteral("/session-bus")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandbox.runtimeDirectory());
        env.insert(QStringLiteral("DISPLAY"), display);
        bus.setProcessEnvironment(env);
        bus.start();
        if (!bus.waitForReadyRead(10000))
            GTEST_SKIP() << "the session bus did not start";
        busAddress = QString::fromLatin1(bus.readLine().trimmed());
    }

    void TearDown() override {
        program.reset();
        bus.kill();
        bus.waitForFinished(2000);
        xserver.kill();
        xserver.waitForFinished(2000);
        // The accessibility bus and registry the session bus started.
        reapAllChildren();
        if (HasFailure()) {
            std::ifstream log(sandbox.logFile().toStdString());
            std::cerr << "program output:\n" << log.rdbuf() << "\n";
        }
    }

    std::vector<std::string> programEnvironment() const {
        std::vector<std::string> env;
        for (const std::string& entry : sandbox.environment())
            if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
                env.push_back(entry);
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("DISPLAY=" + display.toStdString());
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress.toStdString());
        // As a desktop with a screen reader running sets it.
        env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        return env;
    }

    Sandbox sandbox;
    QProcess xserver;
    QProcess bus;
    QString display;
    QString busAddress;
    std::unique_ptr<AppProcess> program;
};

TEST_F(AtSpi, TheRealWindowIsAFrameWithOnlyItsShownControlsAndToggleReachesTheLoginItem) {
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    program = std::make_unique<AppProcess>(programEnvironment(), sandbox.logFile().toStdString());
    ASSERT_TRUE(program->started());

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandbox.runtimeDirectory());
    tool.setProcessEnvironment(env);
    tool.start(QString::fromLatin1(python), {QStringLiteral("-c"), QString::fromLatin1(client)});
    ASSERT_TRUE(tool.waitForFinished(40000));
    if (tool.exitCode() == 77)
        GTEST_SKIP() << "python3-pyatspi is not installed";
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    ASSERT_EQ(tool.exitCode(), 0) << out.toStdString() << tool.readAllStandardError().toStdString();
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const auto has = [&](const QString& role, const QString& name) {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
            return line.startsWith(role + QLatin1Char('|') + name + QLatin1Char('|'));
        });
    };
    SCOPED_TRACE(out.toStdString());
    EXPECT_TRUE(has(QStringLiteral("frame"), QStringLiteral("Oskeltra")));
    EXPECT_TRUE(has(QStringLiteral("separator"), QString()));
    EXPECT_TRUE(has(QStringLiteral("check box"), QStringLiteral("登录时启动")));
    EXPECT_TRUE(has(QStringLiteral("push button"), QStringLiteral("打开原片文件夹")));
    // Once the host is online the code is there, an image with a name.
    if (out.contains(QStringLiteral("push button|生成新配对码|"))) {
        EXPECT_TRUE(has(QStringLiteral("image"), QStringLiteral("电脑绑定二维码")));
    }
    // Hidden in this state: never in the tree.
    for (const char* hidden : {"输入试用邀请", "选择照片存放位置", "重试"})
        EXPECT_FALSE(out.contains(QString::fromUtf8(hidden))) << hidden;
    EXPECT_TRUE(out.contains(QStringLiteral("TOGGLED")));

    // The Toggle asked the model, which wrote the autostart entry.
    const QString entry = sandbox.configHome() + QStringLiteral("/autostart/oskeltra.desktop");
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!QFileInfo::exists(entry) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(QFileInfo::exists(entry));
}

} // namespace atspitest
} // namespace oskeltra
