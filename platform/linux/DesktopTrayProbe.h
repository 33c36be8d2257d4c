#pragma once

#include "platform/TrayProbe.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <optional>

class QDBusServiceWatcher;

namespace oskeltra {

// A StatusNotifierItem host on the session bus (followed through the watcher's signals),
// else an XEmbed tray on X11. X11 sends no word when a tray manager comes or goes, so
// that is looked at again while someone listens: every few seconds while there is a tray,
// every half minute while there is none. Nothing here waits on the bus: the first answer
// comes through the event loop, and until then the tray is not known.
class DesktopTrayProbe final : public QObject, public TrayProbe {
    Q_OBJECT
public:
    // On the session bus once it is connected (see dbus::whenConnected).
    DesktopTrayProbe();
    DesktopTrayProbe(QDBusConnection bus, bool lookForXEmbed);
    ~DesktopTrayProbe() override;

    bool known() override { return statusNotifier.has_value(); }
    Host current() override;
    void onChange(std::function<void()> changed) override;

private Q_SLOTS:
    void statusNotifierHostsChanged();

private:
    void useBus(const QDBusConnection& connection);
    void watchBus();
    void pollXEmbed();
    bool xembedTray() const;
    void settle(Host next);

    QDBusConnection bus{QString()};
    bool lookForXEmbed;
    bool watching = false;
    std::optional<bool> statusNotifier;
    std::optional<Host> last;
    QDBusServiceWatcher* watcher = nullptr;
    QTimer xembedPoll;
    std::function<void()> changed;
};

} // namespace oskeltra
