#include "app/DesktopPorts.h"

#include "platform/linux/DbusBuses.h"
#include "platform/linux/DbusDesktopNotifier.h"
#include "platform/linux/DbusIdleSleepInhibitor.h"
#include "platform/linux/DesktopTrayProbe.h"
#include "platform/linux/FlockLibraryLock.h"
#include "platform/linux/FontconfigWarmUp.h"
#include "platform/linux/LinuxProcessLauncher.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/SingleInstance.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "platform/posix/QuitSignalPipe.h"
#include "platform/posix/QuitSignals.h"
#include "platform/posix/SocketHttpSessionFactory.h"
#include "platform/posix/ThreadBackgroundQueue.h"
#include "platform/qt/QtDefaults.h"
#include "platform/qt/QtDesktopServices.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtTimerFactory.h"

#include <QCoreApplication>

namespace oskeltra {

LibraryModel::Ports makeDesktopPorts() {
    LibraryModel::Ports ports;
    ports.mainQueue = std::make_shared<QtMainQueue>();
    ports.background = std::make_shared<ThreadBackgroundQueue>();
    ports.timers = std::make_shared<QtTimerFactory>();
    ports.launcher = std::make_shared<LinuxProcessLauncher>();
    ports.http = std::make_shared<SocketHttpSessionFactory>();
    ports.defaults = std::make_shared<QtDefaults>();
    // The running executable's real path, so the entry follows an installed prefix.
    ports.loginItem =
        std::make_shared<XdgAutostartLoginItem>(QCoreApplication::applicationFilePath());
    ports.inhibitor = std::make_shared<DbusIdleSleepInhibitor>();
    ports.system = std::make_shared<LinuxSystemInfo>();
    ports.desktop = std::make_shared<QtDesktopServices>();
    ports.libraryLock = std::make_shared<FlockLibraryLock>();
    return ports;
}

} // namespace oskeltra

namespace oskeltra {

std::shared_ptr<TrayProbe> makeTrayProbe() {
    return std::make_shared<DesktopTrayProbe>();
}

std::shared_ptr<DesktopNotifier> makeDesktopNotifier() {
    return std::make_shared<DbusDesktopNotifier>();
}

std::unique_ptr<FontWarmUp> makeFontWarmUp() {
    return std::make_unique<FontconfigWarmUp>();
}

std::unique_ptr<BusCheck> makeBusCheck() {
    return std::make_unique<dbus::SessionBusCheck>();
}

void preparePlatform() {
    QuitSignalPipe::ignoreBrokenPipes();
}

std::unique_ptr<InstanceGuard> makeInstanceGuard() {
    return std::make_unique<SingleInstance>();
}

std::unique_ptr<QuitRequests> makeQuitRequests() {
    return std::make_unique<QuitSignals>();
}

} // namespace oskeltra
