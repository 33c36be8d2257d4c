/*
 * Keeps one desktop notification up to date over D-Bus and turns clicks on it into Open or Retry.
 * show() and withdraw() record the wanted state and set `changed`; pump() acts on it as far as the
 * link and any call in flight allow, and runs again once the bus connects or a reply arrives. The
 * first notice triggers the connection, then the question whether the server supports buttons,
 * then Notify. `shown` holds the server's id of the visible notification, 0 for none; replacing,
 * closing and matching incoming signals all depend on it.
 */
#include "platform/linux/DbusDesktopNotifier.h"

#include "platform/Logging.h"
#include "platform/linux/DbusBuses.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <thread>

namespace oskeltra {

namespace {

const auto service = QStringLiteral("org.freedesktop.Notifications");
const auto path = QStringLiteral("/org/freedesktop/Notifications");
const auto interface = QStringLiteral("org.freedesktop.Notifications");
const auto retryKey = QStringLiteral("retry");
const auto defaultKey = QStringLiteral("default");
constexpr int callTimeoutMs = 10000;
// At exit the close must leave before the process does; a stuck server gets no longer.
constexpr int exitCloseLimitMs = 500;

// Qt looks connections up by name, so two notifiers must not share one; the first gets
// oskeltra-notifications-1.
QString connectionName() {
    static std::atomic<int> next{0};
    return QStringLiteral("oskeltra-notifications-%1").arg(++next);
}

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

} // namespace

// No connection has this name yet, so `bus` starts out disconnected until busConnected() replaces
// it.
DbusDesktopNotifier::DbusDesktopNotifier()
    : name(connectionName())
    , bus(name)
    , self(std::make_shared<DbusDesktopNotifier*>(this)) {}

DbusDesktopNotifier::DbusDesktopNotifier(QString address)
    : address(std::move(address))
    , name(connectionName())
    , bus(name)
    , self(std::make_shared<DbusDesktopNotifier*>(this)) {}

DbusDesktopNotifier::~DbusDesktopNotifier() {
    // A notice about this process's host means nothing once the process is gone.
    if (link == Link::Connected && shown != 0) {
        QDBusMessage close = call(QStringLiteral("CloseNotification"));
        close << shown;
        bus.call(close, QDBus::NoBlock);
    }
    // Only a private connection is closed; the session bus is shared with the rest of the process.
    if (link == Link::Connected && address)
        QDBusConnection::disconnectFromBus(name);
}

void DbusDesktopNotifier::show(const Notice& notice) {
    wanted = notice;
    changed = true;
    pump();
}

void DbusDesktopNotifier::withdraw() {
    // `wanted` stays set after sending, so a withdrawal during the first Notify, while `shown` is
    // still 0, gets past this check and closes the notification once its id arrives.
    if (!wanted && shown == 0)
        return;
    wanted.reset();
    changed = true;
    pump();
}

void DbusDesktopNotifier::finish() {
    wanted.reset();
    changed = false;
    if (link != Link::Connected || shown == 0)
        return;
    QDBusMessage close = call(QStringLiteral("CloseNotification"));
    // Zeroed here so that the destructor does not send a second close.
    close << std::exchange(shown, 0u);
    bus.call(close, QDBus::Block, exitCloseLimitMs);
}

void DbusDesktopNotifier::onAction(std::function<void(Action)> next) {
    chosen = std::move(next);
}

void DbusDesktopNotifier::connectBus() {
    link = Link::Connecting;
    if (!address) {
        dbus::whenConnected(QDBusConnection::SessionBus, this,
                            [this](const QDBusConnection& connection) {
                                busConnected(connection, connection.isConnected(),
                                             connection.lastError().message());
                            });
        return;
    }
    // Connecting waits for the bus daemon's answer to Hello, which a stuck bus never gives:
    // that wait belongs on a thread of its own.
    std::thread([weak = std::weak_ptr<DbusDesktopNotifier*>(self), address = *address,
                 name = name] {
        const QDBusConnection connection = QDBusConnection::connectToBus(address, name);
        const bool ok = connection.isConnected();
        const QString why = ok ? QString() : connection.lastError().message();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, name, ok, why] {
                // Checked on the application object's thread. When the notifier has gone, nobody
                // else would close the named connection.
                if (const auto alive = weak.lock())
                    (*alive)->busConnected(QDBusConnection((*alive)->name), ok, why);
                else
                    QDBusConnection::disconnectFromBus(name);
            },
            Qt::QueuedConnection);
    }).detach();
}

void DbusDesktopNotifier::busConnected(const QDBusConnection& connection, bool ok,
                                       const QString& why) {
    if (!ok) {
        link = Link::Failed;
        if (address)
            QDBusConnection::disconnectFromBus(name);
        noteFailure(QStringLiteral("no session bus: ") + why);
        return;
    }
    link = Link::Connected;
    bus = connection;
    // Connected before the first Notify goes out, so that no click or close is missed.
    bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
    pump();
}

void DbusDesktopNotifier::pump() {
    // One call at a time: with A in flight, B and then C only overwrite `wanted`, and the reply to
    // A sends C alone.
    if (!changed || asking)
        return;
    switch (link) {
    case Link::None:
        // A withdrawal alone is no reason to connect.
        if (wanted)
            connectBus();
        return;
    case Link::Connecting:
    case Link::Failed:
        // While connecting, busConnected() calls back here; after a failure, notices are recorded
        // but not sent.
        return;
    case Link::Connected:
        break;
    }
    if (wanted && !actions) {
        askCapabilities();
        return;
    }
    // Cleared before sending, so that a show() during the call sets it again and is picked up on
    // the reply.
    changed = false;
    if (wanted) {
        notify(*wanted);
    } else if (shown != 0) {
        QDBusMessage close = call(QStringLiteral("CloseNotification"));
        close << shown;
        shown = 0;
        // The reply is not awaited and `asking` stays false, so a following notice can go out at
        // once.
        bus.asyncCall(close, callTimeoutMs);
    }
}

void DbusDesktopNotifier::askCapabilities() {
    asking = true;
    answered(call(QStringLiteral("GetCapabilities")), [this](const QDBusMessage& reply) {
        // Unanswered, asked again with the next notice; meanwhile the notice goes without
        // buttons.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            actions =
                reply.arguments().constFirst().toStringList().contains(QStringLiteral("actions"));
        if (!actions && wanted) {
            changed = false;
            notify(*wanted);
            return;
        }
        pump();
    });
}

void DbusDesktopNotifier::notify(const Notice& notice) {
    QStringList buttons;
    // A flat list of key and label pairs. Without confirmed support it stays empty.
    if (actions.value_or(false))
        buttons << defaultKey << QString::fromStdString(notice.openLabel) << retryKey
                << QString::fromStdString(notice.retryLabel);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("oskeltra"));
    // The urgency hint has to travel as a byte; a plain int would be marshalled as another type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    QDBusMessage message = call(QStringLiteral("Notify"));
    // Passing `shown` replaces that notification in place, while 0 creates a new one; the final -1
    // leaves the expiry to the server.
    message << QCoreApplication::applicationName() << shown << QStringLiteral("oskeltra")
            << QString::fromStdString(notice.title) << QString::fromStdString(notice.body)
            << buttons << hints << -1;
    asking = true;
    answered(message, [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            shown = reply.arguments().constFirst().toUInt();
            failureNoted = false;
        } else {
            shown = 0;
            noteFailure(QStringLiteral("no notification shown: ") + reply.errorMessage());
        }
        pump();
    });
}

void DbusDesktopNotifier::answered(const QDBusMessage& message,
                                   const std::function<void(const QDBusMessage&)>& next) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, next](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                // Cleared before `next`, whose pump() would otherwise return at once. It is
                // cleared on errors and time-outs too, so a silent server delays the next notice
                // by ten seconds at most.
                asking = false;
                next(done->reply());
            });
}

void DbusDesktopNotifier::actionInvoked(uint id, const QString& key) {
    // The signal can concern other applications' notifications, hence the id match; 0 is refused
    // because it would equal `shown` when nothing is up.
    if (id == 0 || id != shown || !chosen)
        return;
    if (key == defaultKey)
        chosen(Action::Open);
    else if (key == retryKey)
        chosen(Action::Retry);
}

void DbusDesktopNotifier::notificationClosed(uint id, uint) {
    // Dismissed by the user or expired: nothing of ours to take back any more.
    if (id != 0 && id == shown)
        shown = 0;
}

void DbusDesktopNotifier::noteFailure(const QString& what) {
    // Logs the first of a run of failures; a successful Notify re-arms it.
    if (failureNoted)
        return;
    failureNoted = true;
    logging::note(logging::Area::Dbus, what.toStdString());
}

} // namespace oskeltra

#include "moc_DbusDesktopNotifier.cpp"
