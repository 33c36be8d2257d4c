#pragma once

#include "platform/IdleSleepInhibitor.h"

#include <QDBusConnection>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace oskeltra {

// Idle-sleep locks over D-Bus: the desktop portal's Inhibit on the session bus, which the
// desktops honour for idle suspend, else a logind "idle" block lock on the system bus.
// Synchronous, main thread only.
class DbusIdleSleepInhibitor final : public IdleSleepInhibitor {
public:
    // The user's session bus and the system bus, each connected when first needed: the
    // system bus only ever for the fallback.
    DbusIdleSleepInhibitor();
    DbusIdleSleepInhibitor(QDBusConnection session, QDBusConnection system,
                           std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~DbusIdleSleepInhibitor() override;
    DbusIdleSleepInhibitor(const DbusIdleSleepInhibitor&) = delete;
    DbusIdleSleepInhibitor& operator=(const DbusIdleSleepInhibitor&) = delete;

    std::uint32_t create(const std::string& reason) override;
    void release(std::uint32_t id) override;

private:
    // A portal Request handle, or a logind lock fd; exactly one of the two is set.
    struct Lock {
        QString request;
        int fd = -1;
    };

    bool inhibitWithPortal(const QString& reason, std::uint32_t id, Lock& lock);
    bool inhibitWithLogind(const QString& reason, Lock& lock);
    void drop(const Lock& lock);
    QDBusConnection& sessionBus();
    QDBusConnection& systemBus();

    std::function<QDBusConnection()> connectSession;
    std::function<QDBusConnection()> connectSystem;
    std::optional<QDBusConnection> session;
    std::optional<QDBusConnection> system;
    int timeoutMs;
    std::uint32_t nextId = 1;
    std::map<std::uint32_t, Lock> locks;
};

} // namespace oskeltra
