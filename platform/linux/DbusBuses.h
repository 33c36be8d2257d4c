#pragma once

#include "platform/BusCheck.h"

#include <QDBusConnection>
#include <functional>

class QObject;

namespace oskeltra::dbus {

// The session or the system bus, connected on a thread of its own and handed to the main
// thread once it is there: the main thread never waits on a bus. Before QtDBus connects,
// the bus is asked for its authentication greeting with a bounded wait; a bus that does not
// answer is never handed to QtDBus, which would wait on it for good (and, on its one thread,
// stop every other connection of the process with it).
//
// Calls `ready` on the main thread, later and while `context` lives, with the connection, or
// with a disconnected one when the bus cannot be reached. Main thread only.
void whenConnected(QDBusConnection::BusType bus, QObject* context,
                   std::function<void(const QDBusConnection&)> ready);

// The program's check of the session bus (see BusCheck). Until firstFrameShown(), or two
// seconds after settle() at the latest, whenConnected() holds its answers back.
class SessionBusCheck final : public BusCheck {
public:
    SessionBusCheck();
    ~SessionBusCheck() override;
    SessionBusCheck(const SessionBusCheck&) = delete;
    SessionBusCheck& operator=(const SessionBusCheck&) = delete;

    void settle() override;
    void firstFrameShown() override;
};

} // namespace oskeltra::dbus
