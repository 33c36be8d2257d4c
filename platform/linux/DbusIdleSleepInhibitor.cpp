#include "platform/linux/DbusIdleSleepInhibitor.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QRandomGenerator>
#include <QVariantMap>
#include <fcntl.h>
#include <unistd.h>

namespace oskeltra {

namespace {

constexpr auto portalService = "org.freedesktop.portal.Desktop";
constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto portalInhibit = "org.freedesktop.portal.Inhibit";
constexpr auto portalRequest = "org.freedesktop.portal.Request";
constexpr uint portalSuspendFlag = 4;

constexpr auto logindService = "org.freedesktop.login1";
constexpr auto logindPath = "/org/freedesktop/login1";
constexpr auto logindManager = "org.freedesktop.login1.Manager";

} // namespace

DbusIdleSleepInhibitor::DbusIdleSleepInhibitor()
    : connectSession([] { return QDBusConnection::sessionBus(); })
    , connectSystem([] { return QDBusConnection::systemBus(); })
    , timeoutMs(2000) {}

DbusIdleSleepInhibitor::DbusIdleSleepInhibitor(QDBusConnection session, QDBusConnection system,
                                               std::chrono::milliseconds timeout)
    : session(std::move(session))
    , system(std::move(system))
    , timeoutMs(static_cast<int>(timeout.count())) {}

QDBusConnection& DbusIdleSleepInhibitor::sessionBus() {
    if (!session)
        session = connectSession();
    return *session;
}

QDBusConnection& DbusIdleSleepInhibitor::systemBus() {
    if (!system)
        system = connectSystem();
    return *system;
}

DbusIdleSleepInhibitor::~DbusIdleSleepInhibitor() {
    for (const auto& [id, lock] : locks)
        drop(lock);
}

std::uint32_t DbusIdleSleepInhibitor::create(const std::string& reason) {
    const QString why = QString::fromStdString(reason);
    const std::uint32_t id = nextId;
    Lock lock;
    if (!inhibitWithPortal(why, id, lock) && !inhibitWithLogind(why, lock))
        return 0;
    // Skip 0 should the counter ever wrap: 0 means "no lock" to the caller.
    nextId = nextId == UINT32_MAX ? 1 : nextId + 1;
    locks[id] = std::move(lock);
    return id;
}

void DbusIdleSleepInhibitor::release(std::uint32_t id) {
    const auto found = locks.find(id);
    if (found == locks.end())
        return;
    const Lock lock = std::move(found->second);
    locks.erase(found);
    drop(lock);
}

bool DbusIdleSleepInhibitor::inhibitWithPortal(const QString& reason, std::uint32_t id,
                                               Lock& lock) {
    if (!sessionBus().isConnected())
        return false;
    // Our own token keeps the handle path predictable and distinct per lock, even across
    // several inhibitors sharing one connection.
    const QString token = QStringLiteral("oskeltra_%1_%2")
                              .arg(id)
                              .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, portalInhibit,
                                                       QStringLiteral("Inhibit"));
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("reason"), reason}};
    call << QString() << QVariant::fromValue(portalSuspendFlag) << options;
    const QDBusMessage reply = sessionBus().call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return false;
    const QVariant handle = reply.arguments().first();
    if (handle.metaType() != QMetaType::fromType<QDBusObjectPath>())
        return false;
    const QString path = handle.value<QDBusObjectPath>().path();
    if (path.isEmpty())
        return false;
    lock.request = path;
    return true;
}

bool DbusIdleSleepInhibitor::inhibitWithLogind(const QString& reason, Lock& lock) {
    if (!systemBus().isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(logindService, logindPath, logindManager,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Oskeltra") << reason
         << QStringLiteral("block");
    const QDBusMessage reply = systemBus().call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return false;
    const QVariant handle = reply.arguments().first();
    if (handle.metaType() != QMetaType::fromType<QDBusUnixFileDescriptor>())
        return false;
    const QDBusUnixFileDescriptor received = handle.value<QDBusUnixFileDescriptor>();
    if (!received.isValid())
        return false;
    // Our own copy, closed on exec so that no child of ours keeps the lock alive; the
    // message's copy goes with the message.
    const int fd = ::fcntl(received.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return false;
    lock.fd = fd;
    return true;
}

void DbusIdleSleepInhibitor::drop(const Lock& lock) {
    if (lock.fd >= 0) {
        ::close(lock.fd);
        return;
    }
    QDBusMessage close = QDBusMessage::createMethodCall(portalService, lock.request, portalRequest,
                                                        QStringLiteral("Close"));
    // Waiting for the answer keeps the request ordered before our own exit; a portal gone
    // meanwhile has dropped the lock with our connection anyway.
    sessionBus().call(close, QDBus::Block, timeoutMs);
}

} // namespace oskeltra
