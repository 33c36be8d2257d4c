#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace oskeltra::test {

// A private dbus-daemon listening on a socket inside `directory`, killed with the object.
class PrivateBus {
public:
    explicit PrivateBus(const QString& directory);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !busAddress.isEmpty(); }
    QString address() const { return busAddress; }
    // A new connection of this process to the bus; dropped with the bus object.
    QDBusConnection connect();

private:
    QProcess daemon;
    QString busAddress;
    QStringList connections;
};

// A private session bus and a private system bus, each with a connection of ours: the
// stand-ins for the desktop's two buses.
class PrivateBuses {
protected:
    // In the folders session/ and system/ of `directory`; the test fails when any part does.
    void startBuses(const QString& directory);
    // Our connections first, then the buses.
    void stopBuses();

    std::unique_ptr<PrivateBus> sessionBus;
    std::unique_ptr<PrivateBus> systemBus;
    std::optional<QDBusConnection> session;
    std::optional<QDBusConnection> system;
};

// One of the fake services in this folder, serving on a private bus until destroyed.
class FakeService {
public:
    FakeService(const QString& program, const QString& busAddress, QStringList options = {});
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool isReady() const { return ready; }

private:
    QProcess process;
    bool ready = false;
};

// The events a fake service recorded, oldest first; read over `bus` from `service`.
QStringList recordedEvents(QDBusConnection& bus, const QString& service);

// Polls the fake's record until `event` appears, at most `limit`.
bool waitForEvent(QDBusConnection& bus, const QString& service, const QString& event,
                  std::chrono::milliseconds limit);

// Turns this process's event loop for `span`, or until `done` holds (at most `limit`).
void spinFor(std::chrono::milliseconds span);
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Makes children die with this process, should a test crash before its clean-up.
void dieWithParent(QProcess& process);

} // namespace oskeltra::test
