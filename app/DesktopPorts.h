#pragma once

#include "model/LibraryModel.h"
#include "platform/BusCheck.h"
#include "platform/DesktopNotifier.h"
#include "platform/FontWarmUp.h"
#include "platform/InstanceGuard.h"
#include "platform/QuitRequests.h"
#include "platform/TrayProbe.h"

#include <memory>

namespace oskeltra {

// The real adapters the application's model runs on.
LibraryModel::Ports makeDesktopPorts();

// What tells the shell whether the desktop has a tray.
std::shared_ptr<TrayProbe> makeTrayProbe();

// The desktop's notifications, for the host's trouble while the window is out of sight.
std::shared_ptr<DesktopNotifier> makeDesktopNotifier();

// Started before the application object; see FontWarmUp.
std::unique_ptr<FontWarmUp> makeFontWarmUp();

// Started before the application object; see BusCheck.
std::unique_ptr<BusCheck> makeBusCheck();

// What the process sets up first, before any thread or object of ours.
void preparePlatform();

// The per-user guard that keeps one instance running; claimed once the application object exists.
std::unique_ptr<InstanceGuard> makeInstanceGuard();

// The system's requests to quit; made once the application object exists.
std::unique_ptr<QuitRequests> makeQuitRequests();

} // namespace oskeltra
