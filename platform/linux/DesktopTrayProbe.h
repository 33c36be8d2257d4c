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
// every half minute while there is none.
class DesktopTrayProbe final : public QObject, public TrayProbe {
    Q_OBJECT
public:
    DesktopTrayProbe();
    explicit DesktopTrayProbe(QDBusConnection bus, bool lookForXEmbed);
    ~DesktopTrayProbe() override;

    Host current() override;
    void onChange(std::function<void()> changed) override;

private Q_SLOTS:
    void statusNotifierHostsChanged();

private:
    void watchBus();
    void pollXEmbed();
    bool askStatusNotifierHost(int timeoutMs);
    bool xembedTray() const;
    void settle(Host next);

    QDBusConnection bus;
    bool lookForXEmbed;
    bool watching = false;
    std::optional<bool> statusNotifier;
    std::optional<Host> last;
    QDBusServiceWatcher* watcher = nullptr;
    QTimer xembedPoll;
    std::function<void()> changed;
};

} // namespace oskeltra
