/*
 * Each lock is a map entry keyed by its id, and every step looks the id up again, because a lock
 * may have gone while a bus or an answer was awaited. An id moves from create to onSession, then
 * through askPortal and portalAnswered. It falls through to onSystem, askLogind and logindAnswered
 * when the session bus is down or the portal gives no handle. The entry's asking flag stays true
 * along that whole path and tells release whether to close the lock at once or leave it to the
 * next callback. What is held in the end is a portal request path or a file descriptor, and drop
 * gives back either.
 */
#include "platform/linux/DbusIdleSleepInhibitor.h"

#include "platform/Logging.h"
#include "platform/linux/DbusBuses.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QRandomGenerator>
#include <QVariantMap>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace oskeltra {

namespace {

constexpr auto portalService = "org.freedesktop.portal.Desktop";
constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto portalInhibit = "org.freedesktop.portal.Inhibit";
constexpr auto portalRequest = "org.freedesktop.portal.Request";
// Typed uint so that it goes out as a D-Bus UINT32, as the portal's signature wants; a plain int
// would be sent as INT32.
constexpr uint portalSuspendFlag = 4;

constexpr auto logindService = "org.freedesktop.login1";
constexpr auto logindPath = "/org/freedesktop/login1";
constexpr auto logindManager = "org.freedesktop.login1.Manager";

} // namespace

DbusIdleSleepInhibitor::DbusIdleSleepInhibitor()
    : timeoutMs(2000)
    , context(std::make_unique<QObject>()) {}

// With both buses given, neither optional is ever empty, so no id is queued and each step goes
// straight to a call or to the next fallback.
DbusIdleSleepInhibitor::DbusIdleSleepInhibitor(QDBusConnection session, QDBusConnection system,
                                               std::chrono::milliseconds timeout)
    : session(std::move(session))
    , system(std::move(system))
    , timeoutMs(static_cast<int>(timeout.count()))
    , context(std::make_unique<QObject>()) {}

void DbusIdleSleepInhibitor::onSession(std::uint32_t id) {
    if (!session) {
        // Queued before the connection is asked for, and only the first id asks. If ids 1, 2 and 3
        // are created before the bus arrives, 1 starts the connection and sessionArrived moves all
        // three on.
        awaitingSession.push_back(id);
        if (awaitingSession.size() == 1)
            dbus::whenConnected(QDBusConnection::SessionBus, context.get(),
                                [this](const QDBusConnection& c) { sessionArrived(c); });
        return;
    }
    if (session->isConnected())
        askPortal(id);
    else
        onSystem(id);
}

// Reached when the session bus is down, when the portal gave no handle, and again from
// systemArrived for ids that were queued here.
void DbusIdleSleepInhibitor::onSystem(std::uint32_t id) {
    if (!system) {
        awaitingSystem.push_back(id);
        if (awaitingSystem.size() == 1)
            dbus::whenConnected(QDBusConnection::SystemBus, context.get(),
                                [this](const QDBusConnection& c) { systemArrived(c); });
        return;
    }
    if (system->isConnected()) {
        askLogind(id);
        return;
    }
    logging::note(logging::Area::Dbus, "idle-sleep lock: no system bus to fall back on");
    // Neither: no lock, but the id stays the caller's to release.
    if (const auto found = locks.find(id); found != locks.end())
        found->second.asking = false;
}

void DbusIdleSleepInhibitor::sessionArrived(const QDBusConnection& connection) {
    // Set before the loop, so that onSession finds a bus and does not queue the ids again.
    session = connection;
    for (const std::uint32_t id : std::exchange(awaitingSession, {})) {
        const auto found = locks.find(id);
        if (found == locks.end())
            continue;
        if (found->second.released)
            locks.erase(found); // released before anything was asked
        else
            onSession(id);
    }
}

void DbusIdleSleepInhibitor::systemArrived(const QDBusConnection& connection) {
    system = connection;
    for (const std::uint32_t id : std::exchange(awaitingSystem, {})) {
        const auto found = locks.find(id);
        if (found == locks.end())
            continue;
        if (found->second.released)
            locks.erase(found);
        else
            onSystem(id);
    }
}

DbusIdleSleepInhibitor::~DbusIdleSleepInhibitor() {
    // No answer is handled from here on. A lock whose answer is still out goes with our
    // connection: the portal and logind drop what a vanished peer held.
    context.reset();
    // Locks still being asked for have neither descriptor nor request path, so drop does nothing
    // for them. The session connection is a member and still alive here, so Close can be sent.
    for (const auto& [id, lock] : locks)
        drop(lock);
}

// Also counts ids queued for a bus, and released locks until the callback that erases them.
std::size_t DbusIdleSleepInhibitor::pendingRequests() const {
    std::size_t n = 0;
    for (const auto& [id, lock] : locks)
        n += lock.asking ? 1 : 0;
    return n;
}

std::uint32_t DbusIdleSleepInhibitor::create(const std::string& reason) {
    if (session && system && !session->isConnected() && !system->isConnected()) {
        logging::note(logging::Area::Dbus, "idle-sleep lock: neither the session nor the "
                                           "system bus can be reached");
        return 0;
    }
    const std::uint32_t id = nextId;
    // Skip 0 should the counter ever wrap: 0 means "no lock" to the caller.
    nextId = nextId == UINT32_MAX ? 1 : nextId + 1;
    // The entry has to exist before onSession runs, since the later steps find the lock by its id.
    // It starts with asking set, so a release from now on is deferred.
    locks[id].reason = QString::fromStdString(reason);
    onSession(id);
    return id;
}

void DbusIdleSleepInhibitor::release(std::uint32_t id) {
    const auto found = locks.find(id);
    // A second release of the same id, or one of an id never handed out, does nothing.
    if (found == locks.end() || found->second.released)
        return;
    if (found->second.asking) {
        // The answer closes it when it comes.
        found->second.released = true;
        return;
    }
    // Taken out of the map before it is dropped, so no entry is left with a closed descriptor that
    // the destructor would close again.
    const Lock lock = std::move(found->second);
    locks.erase(found);
    drop(lock);
}

void DbusIdleSleepInhibitor::await(const QDBusPendingCall& call,
                                   void (DbusIdleSleepInhibitor::*answered)(std::uint32_t,
                                                                            const QDBusMessage&),
                                   std::uint32_t id) {
    // As children of the context, watchers still waiting are destroyed with it. One that has
    // finished deletes itself through deleteLater, because it is still emitting its signal at that
    // point.
    auto* watcher = new QDBusPendingCallWatcher(call, context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context.get(),
                     [this, answered, id](QDBusPendingCallWatcher* done) {
                         const QDBusMessage reply = done->reply();
                         done->deleteLater();
                         (this->*answered)(id, reply);
                     });
}

void DbusIdleSleepInhibitor::askPortal(std::uint32_t id) {
    // Our own token keeps the handle path predictable and distinct per lock, even across
    // several inhibitors sharing one connection.
    const QString token = QStringLiteral("oskeltra_%1_%2")
                              .arg(id)
                              .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, portalInhibit,
                                                       QStringLiteral("Inhibit"));
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("reason"), locks[id].reason}};
    call << QString() << QVariant::fromValue(portalSuspendFlag) << options;
    // A portal that does not answer within the timeout yields an error reply, which takes the same
    // way to logind as a refusal.
    await(session->asyncCall(call, timeoutMs), &DbusIdleSleepInhibitor::portalAnswered, id);
}

void DbusIdleSleepInhibitor::portalAnswered(std::uint32_t id, const QDBusMessage& reply) {
    const auto found = locks.find(id);
    if (found == locks.end())
        return;
    Lock& lock = found->second;
    QString path;
    // An error, a different number of arguments or another type leaves the path empty, which
    // counts as no lock.
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
        const QVariant handle = reply.arguments().first();
        if (handle.metaType() == QMetaType::fromType<QDBusObjectPath>())
            path = handle.value<QDBusObjectPath>().path();
    }
    if (path.isEmpty())
        noteRefused("the portal's Inhibit", reply);
    if (!path.isEmpty()) {
        lock.asking = false;
        lock.request = path;
        if (lock.released) {
            drop(lock);
            locks.erase(found);
        }
        return;
    }
    // Released while the portal was being asked, and nothing was granted: the lock ends here
    // without troubling logind.
    if (lock.released) {
        locks.erase(found);
        return;
    }
    // The asking flag stays set, since logind's answer is now the one to wait for.
    onSystem(id);
}

void DbusIdleSleepInhibitor::askLogind(std::uint32_t id) {
    QDBusMessage call = QDBusMessage::createMethodCall(logindService, logindPath, logindManager,
                                                       QStringLiteral("Inhibit"));
    // In logind's order: what to inhibit, who asks, why, and the mode.
    call << QStringLiteral("idle") << QStringLiteral("Oskeltra") << locks[id].reason
         << QStringLiteral("block");
    await(system->asyncCall(call, timeoutMs), &DbusIdleSleepInhibitor::logindAnswered, id);
}

void DbusIdleSleepInhibitor::logindAnswered(std::uint32_t id, const QDBusMessage& reply) {
    const auto found = locks.find(id);
    if (found == locks.end())
        return;
    Lock& lock = found->second;
    lock.asking = false;
    int fd = -1;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
        const QVariant handle = reply.arguments().first();
        if (handle.metaType() == QMetaType::fromType<QDBusUnixFileDescriptor>()) {
            // The 3 passed to fcntl is the lowest number the copy may get, which keeps it clear of
            // the standard streams. If copying fails, fd is -1 and the lock counts as refused.
            const QDBusUnixFileDescriptor received = handle.value<QDBusUnixFileDescriptor>();
            // Our own copy, closed on exec so that no child of ours keeps the lock alive;
            // the message's copy goes with the message.
            if (received.isValid())
                fd = ::fcntl(received.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        }
    }
    if (fd < 0)
        noteRefused("logind's Inhibit", reply);
    // A refused lock that was not released stays in the map with -1, so its id remains valid and
    // releasing it later just erases the entry.
    lock.fd = fd;
    if (lock.released) {
        drop(lock);
        locks.erase(found);
    }
}

void DbusIdleSleepInhibitor::noteRefused(std::string_view call, const QDBusMessage& reply) {
    // The bus's own error name and text: they name the service, never our reason text.
    std::string line = "idle-sleep lock: " + std::string(call) + " gave no lock";
    // A reply that is not an error but has the wrong shape carries no error name, so the line then
    // ends at "gave no lock".
    if (reply.type() == QDBusMessage::ErrorMessage)
        line += " (" + reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString() +
                ")";
    logging::note(logging::Area::Dbus, line);
}

// Leaves the map and the lock's fields alone, so a caller that lives on must erase the entry, or
// its descriptor could be closed twice. A lock holding nothing passes through without effect.
void DbusIdleSleepInhibitor::drop(const Lock& lock) {
    if (lock.fd >= 0) {
        ::close(lock.fd);
        return;
    }
    if (lock.request.isEmpty())
        return;
    QDBusMessage close = QDBusMessage::createMethodCall(portalService, lock.request, portalRequest,
                                                        QStringLiteral("Close"));
    // Sent, not awaited: a portal gone meanwhile has dropped the lock with our connection.
    if (session)
        session->send(close);
}

} // namespace oskeltra
