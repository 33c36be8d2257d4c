#pragma once

#include "platform/DesktopNotifier.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QDBusMessage;

namespace oskeltra {

// The notice as org.freedesktop.Notifications shows it. The bus is connected off the main
// thread when the first notice is asked for (the session bus through dbus::whenConnected,
// which never hands over a bus that does not answer), and every call is asynchronous, so a
// bus or a notification server that never answers cannot hold the main thread. Without either the
// notice is not shown and the `oskeltra.dbus` log says why, once.
class DbusDesktopNotifier final : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    // On the user's session bus.
    DbusDesktopNotifier();
    // On the bus at `address`.
    explicit DbusDesktopNotifier(QString address);
    ~DbusDesktopNotifier() override;
    DbusDesktopNotifier(const DbusDesktopNotifier&) = delete;
    DbusDesktopNotifier& operator=(const DbusDesktopNotifier&) = delete;

    void show(const Notice& notice) override;
    void withdraw() override;
    void finish() override;
    void onAction(std::function<void(Action)> chosen) override;

    // The server's id of the notice shown, 0 when none is; for tests.
    uint shownId() const { return shown; }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

private:
    enum class Link { None, Connecting, Connected, Failed };

    void connectBus();
    void busConnected(const QDBusConnection& connection, bool ok, const QString& why);
    void pump();
    void notify(const Notice& notice);
    void askCapabilities();
    void answered(const QDBusMessage& reply, const std::function<void(const QDBusMessage&)>& next);
    void noteFailure(const QString& what);

    std::optional<QString> address;
    QString name; // of our own connection to `address`, ours alone to open and close
    Link link = Link::None;
    QDBusConnection bus;
    std::optional<bool> actions; // whether the server shows buttons, once it has said
    std::optional<Notice> wanted;
    bool changed = false; // `wanted` differs from what the server was last told
    bool asking = false;  // an answer that decides the next call is still out
    uint shown = 0;
    bool failureNoted = false;
    std::shared_ptr<DbusDesktopNotifier*> self; // the connecting thread holds it weakly
    std::function<void(Action)> chosen;
};

} // namespace oskeltra
