// A stand-in for a desktop's notification server, for tests.
// Usage: linux_fake_notifications <bus address> [--no-actions]
// Records "GetCapabilities", "Notify|app|replaces|icon|summary|body|actions|hints|timeout"
// (actions joined by ",", hints as sorted "key=value" joined by ",", a byte as "byte N") ->
// its id, and
// "Close|id". The test invokes an action through org.oskeltra.Recorder's Invoke.
#include "FakeServiceMain.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>
#include <set>

namespace oskeltra::fake {

inline constexpr auto notificationsPath = "/org/freedesktop/Notifications";
inline constexpr auto notificationsInterface = "org.freedesktop.Notifications";

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    Notifications(QDBusConnection bus, Recorder& recorder, bool actions)
        : bus(std::move(bus))
        , recorder(recorder)
        , actions(actions) {}

    void emitSignal(const QString& name, const QVariantList& arguments) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QString::fromLatin1(notificationsPath),
                                       QString::fromLatin1(notificationsInterface), name);
        signal.setArguments(arguments);
        bus.send(signal);
    }

    std::set<uint> open;

public Q_SLOTS:
    QStringList GetCapabilities() {
        recorder.events << QStringLiteral("GetCapabilities");
        QStringList capabilities{QStringLiteral("body")};
        if (actions)
            capabilities << QStringLiteral("actions");
        return capabilities;
    }

    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& buttons, const QVariantMap& hints,
                int timeout) {
        // A replaced notice that is still open keeps its id; anything else gets a new one.
        const uint id = replaces != 0 && open.count(replaces) ? replaces : ++last;
        open.insert(id);
        QStringList hintTexts;
        // A byte (the urgency's type) as "byte N", so that its type is seen too.
        for (auto it = hints.cbegin(); it != hints.cend(); ++it)
            hintTexts << it.key() + QLatin1Char('=') +
                             (it.value().metaType() == QMetaType::fromType<uchar>()
                                  ? QStringLiteral("byte %1").arg(it.value().toUInt())
                                  : it.value().toString());
        recorder.events << QStringLiteral("Notify|%1|%2|%3|%4|%5|%6|%7|%8 -> %9")
                               .arg(app)
                               .arg(replaces)
                               .arg(icon, summary, body, buttons.join(QLatin1Char(',')),
                                    hintTexts.join(QLatin1Char(',')))
                               .arg(timeout)
                               .arg(id);
        return id;
    }

    void CloseNotification(uint id) {
        recorder.events << QStringLiteral("Close|%1").arg(id);
        if (open.erase(id))
            emitSignal(QStringLiteral("NotificationClosed"), {id, 3u});
    }

private:
    QDBusConnection bus;
    Recorder& recorder;
    bool actions;
    uint last = 0;
};

// The user clicking: ActionInvoked, then the server closes the notice as servers do.
class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.oskeltra.Control")
public:
    explicit Control(Notifications& notifications)
        : notifications(notifications) {}
public Q_SLOTS:
    void Invoke(uint id, const QString& key) {
        notifications.emitSignal(QStringLiteral("ActionInvoked"), {id, key});
        if (notifications.open.erase(id))
            notifications.emitSignal(QStringLiteral("NotificationClosed"), {id, 2u});
    }

private:
    Notifications& notifications;
};

} // namespace oskeltra::fake

int main(int argc, char** argv) {
    using namespace oskeltra::fake;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    QDBusConnection bus = QDBusConnection::connectToBus(args[1], QStringLiteral("fake"));
    Recorder recorder;
    Notifications notifications(bus, recorder, !args.contains(QStringLiteral("--no-actions")));
    Control control(notifications);
    if (!bus.registerObject(QString::fromLatin1(notificationsPath), &notifications,
                            QDBusConnection::ExportAllSlots))
        return 1;
    if (!bus.registerObject(QStringLiteral("/org/oskeltra/Control"), &control,
                            QDBusConnection::ExportAllSlots))
        return 1;
    if (!serve(bus, QStringLiteral("org.freedesktop.Notifications"), recorder))
        return 1;
    return app.exec();
}

#include "FakeNotifications.moc"
// The shared main's too, in this unit: Qt's headers are parsed once.
#include "moc_FakeServiceMain.cpp"
