#pragma once

#include "platform/IdleSleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskeltra {

// Idle-sleep locks over D-Bus: the desktop portal's Inhibit on the session bus, which the
// desktops honour for idle suspend, else a logind "idle" block lock on the system bus.
// Main thread only, and it never waits there: the buses are connected on threads of their
// own, the calls are asynchronous, and a lock's id is handed out when it is asked for. A lock
// released before its answer came is dropped as soon as the answer arrives.
class DbusIdleSleepInhibitor final : public IdleSleepInhibitor {
public:
    // The user's session bus and the system bus, each connected when first needed (see
    // dbus::whenConnected): the system bus only ever for the fallback.
    DbusIdleSleepInhibitor();
    DbusIdleSleepInhibitor(QDBusConnection session, QDBusConnection system,
                           std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~DbusIdleSleepInhibitor() override;
    DbusIdleSleepInhibitor(const DbusIdleSleepInhibitor&) = delete;
    DbusIdleSleepInhibitor& operator=(const DbusIdleSleepInhibitor&) = delete;

    // 0 only when neither of the given buses is connected; otherwise the id of a lock on its
    // way (buses still being connected count as reachable).
    std::uint32_t create(const std::string& reason) override;
    void release(std::uint32_t id) override;

    // Locks still waiting for an answer; for tests.
    std::size_t pendingRequests() const;

private:
    // A lock asked for (no answer yet), held through a portal Request handle or a logind
    // fd, or refused by both.
    struct Lock {
        QString reason;
        bool asking = true;
        bool released = false; // asked to go while the answer was still out
        QString request;
        int fd = -1;
    };

    void askPortal(std::uint32_t id);
    void askLogind(std::uint32_t id);
    void portalAnswered(std::uint32_t id, const QDBusMessage& reply);
    void logindAnswered(std::uint32_t id, const QDBusMessage& reply);
    // Calls `answered` with the reply once it comes, on the main thread, unless we are gone.
    void await(const QDBusPendingCall& call,
               void (DbusIdleSleepInhibitor::*answered)(std::uint32_t, const QDBusMessage&),
               std::uint32_t id);
    static void noteRefused(std::string_view call, const QDBusMessage& reply);
    void drop(const Lock& lock);
    // The next step for a lock once its bus is there: the portal, else logind, else none.
    void onSession(std::uint32_t id);
    void onSystem(std::uint32_t id);
    void sessionArrived(const QDBusConnection& connection);
    void systemArrived(const QDBusConnection& connection);

    // Empty until connected (or found unreachable).
    std::optional<QDBusConnection> session;
    std::optional<QDBusConnection> system;
    std::vector<std::uint32_t> awaitingSession;
    std::vector<std::uint32_t> awaitingSystem;
    int timeoutMs;
    std::uint32_t nextId = 1;
    std::map<std::uint32_t, Lock> locks;
    // Parent of the call watchers; destroyed first, so no answer reaches a dead inhibitor.
    std::unique_ptr<QObject> context;
};

} // namespace oskeltra
