#include "platform/linux/DbusBuses.h"
#include "platform/linux/DbusIdleSleepInhibitor.h"
#include "platform/linux/DesktopTrayProbe.h"

#include <QApplication>
#include <QDBusConnection>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Every bus of this process accepts and never answers: a socket that listens and is never
// read. Set up before the application object, as the program meets it at start.
namespace {

QTemporaryDir* directory = nullptr;
int silentFd = -1;

bool listenSilently(const std::string& path) {
    silentFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return silentFd >= 0 &&
           ::bind(silentFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(silentFd, 64) == 0;
}

// Turns the loop until `done` or `limitMs`. A turn that waited on the silent bus would
// never come back: the test would end by its time limit instead.
template <typename F> bool turnUntil(F done, int limitMs) {
    return QTest::qWaitFor(done, limitMs);
}

} // namespace

namespace oskeltra {
namespace {

TEST(SilentBus, TheTrayFallsBackWithoutTheMainThreadEverWaitingOnIt) {
    DesktopTrayProbe probe;
    int changes = 0;
    probe.onChange([&] { ++changes; });
    ASSERT_TRUE(turnUntil([&] { return probe.known(); }, 10000));
    // As without a watcher: no StatusNotifier host (and no X11 here for an XEmbed one).
    EXPECT_EQ(probe.current(), TrayProbe::Host::None);
    EXPECT_EQ(changes, 1);

    // The toolkit's own icon asks the session bus when it is made: it must not wait either.
    QSystemTrayIcon icon;
    icon.show();
    EXPECT_TRUE(icon.isVisible());
}

TEST(SilentBus, TheIdleSleepLockIsGivenUpWithoutTheMainThreadEverWaitingOnIt) {
    DbusIdleSleepInhibitor inhibitor;
    // Handed out at once, its request waiting for a bus that never comes.
    const std::uint32_t lock = inhibitor.create("Oskeltra在线等待手机上传");
    EXPECT_NE(lock, 0u);
    EXPECT_EQ(inhibitor.pendingRequests(), 1u);
    ASSERT_TRUE(turnUntil([&] { return inhibitor.pendingRequests() == 0; }, 15000));
    // The caller may still release what it was given.
    inhibitor.release(lock);
    EXPECT_EQ(inhibitor.pendingRequests(), 0u);
}

} // namespace
} // namespace oskeltra

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    directory = new QTemporaryDir;
    const std::string path = directory->path().toStdString() + "/silent-bus";
    if (!directory->isValid() || !listenSilently(path)) {
        std::fprintf(stderr, "no socket for the silent bus\n");
        return 1;
    }
    const std::string address = "unix:path=" + path;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does it: looked at before the application object, settled after it.
    oskeltra::dbus::SessionBusCheck check;
    QApplication app(argc, argv);
    check.settle();
    check.firstFrameShown();
    const int result = RUN_ALL_TESTS();
    ::close(silentFd);
    delete directory;
    return result;
}
