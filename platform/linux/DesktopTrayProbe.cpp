#include "platform/linux/DesktopTrayProbe.h"

#include "platform/linux/DbusBuses.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace oskeltra {

namespace {

const auto watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const auto watcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr int xembedPollMs = 3000;
// Without a tray manager each look is a round trip to the X server (Qt keeps one it has
// found and forgets it when its window goes, so looking again costs nothing then). A tray
// arriving changes nothing the shell does, so it may be noticed later.
constexpr int xembedAbsentPollMs = 30000;

QDBusMessage hostRegisteredQuery() {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    ask << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    return ask;
}

bool hostRegistered(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

DesktopTrayProbe::DesktopTrayProbe()
    : lookForXEmbed(QGuiApplication::platformName() == QLatin1String("xcb")) {
    xembedPoll.setInterval(xembedPollMs);
    connect(&xembedPoll, &QTimer::timeout, this, [this] {
        settle(current());
        pollXEmbed();
    });
    dbus::whenConnected(QDBusConnection::SessionBus, this,
                        [this](const QDBusConnection& connection) { useBus(connection); });
}

DesktopTrayProbe::DesktopTrayProbe(QDBusConnection bus, bool lookForXEmbed)
    : lookForXEmbed(lookForXEmbed) {
    xembedPoll.setInterval(xembedPollMs);
    connect(&xembedPoll, &QTimer::timeout, this, [this] {
        settle(current());
        pollXEmbed();
    });
    useBus(bus);
}

DesktopTrayProbe::~DesktopTrayProbe() = default;

void DesktopTrayProbe::useBus(const QDBusConnection& connection) {
    bus = connection;
    if (!bus.isConnected()) {
        // No bus, no StatusNotifier host: the XEmbed tray or none, as without a watcher.
        statusNotifier = false;
        settle(current());
        return;
    }
    watchBus();
    // Asked once, as Qt itself asks when it makes the tray icon; the bus's signals keep
    // the answer fresh afterwards.
    statusNotifierHostsChanged();
}

TrayProbe::Host DesktopTrayProbe::current() {
    if (statusNotifier.value_or(false))
        return Host::StatusNotifier;
    return statusNotifier && xembedTray() ? Host::XEmbed : Host::None;
}

void DesktopTrayProbe::onChange(std::function<void()> next) {
    changed = std::move(next);
    if (!last && known())
        last = current();
    if (lookForXEmbed && changed)
        pollXEmbed();
    else
        xembedPoll.stop();
}

void DesktopTrayProbe::pollXEmbed() {
    // Every few seconds while a tray is there, since a window hidden in it must come back
    // when it goes; rarely while there is none.
    const int interval = last == Host::None ? xembedAbsentPollMs : xembedPollMs;
    if (!xembedPoll.isActive() || xembedPoll.interval() != interval)
        xembedPoll.start(interval);
}

void DesktopTrayProbe::watchBus() {
    if (watching || !bus.isConnected())
        return;
    watching = true;
    // The watcher going (a panel restarting) or coming, and hosts registering with it.
    watcher = new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForOwnerChange,
                                      this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DesktopTrayProbe::statusNotifierHostsChanged);
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(watcherService, watcherPath, watcherService, QString::fromLatin1(signal), this,
                    SLOT(statusNotifierHostsChanged()));
}

void DesktopTrayProbe::statusNotifierHostsChanged() {
    // Asked without blocking: the answer comes back through the event loop.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(hostRegisteredQuery(), 1000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                statusNotifier = hostRegistered(call->reply());
                settle(current());
            });
}

bool DesktopTrayProbe::xembedTray() const {
    // On X11 Qt looks for the tray manager's selection owner each time it is asked.
    return lookForXEmbed && QSystemTrayIcon::isSystemTrayAvailable();
}

void DesktopTrayProbe::settle(Host next) {
    if (!known() || last == next)
        return;
    last = next;
    if (changed)
        changed();
}

} // namespace oskeltra

#include "moc_DesktopTrayProbe.cpp"
