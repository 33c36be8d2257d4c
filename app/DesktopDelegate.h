#pragma once

#include "model/LibraryModel.h"
#include "platform/DesktopNotifier.h"
#include "platform/TrayProbe.h"

#include <QObject>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QWidget;

namespace oskeltra {

class TroubleNotice;

// Owns the one model and the one window; builds the menus and the tray item, starts the
// host once launching has finished, and runs the termination steps exactly once.
class DesktopDelegate : public QObject {
    Q_OBJECT
public:
    // On the desktop's own tray probe and notifications.
    explicit DesktopDelegate(LibraryModel::Ports ports, QObject* parent = nullptr);
    // No notifier: the host's trouble shows in the window and the tray alone.
    DesktopDelegate(LibraryModel::Ports ports, std::shared_ptr<TrayProbe> tray,
                    std::shared_ptr<DesktopNotifier> notifier = nullptr, QObject* parent = nullptr);
    ~DesktopDelegate() override;

    void applicationDidFinishLaunching();
    void openWindow();
    // A second launch or the desktop asking us to come back; never consults visibility.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void revealFolder();
    // Asks the application to terminate; the termination steps follow from there.
    void quit();
    void applicationWillTerminate();

    LibraryModel& libraryModel() const { return *model; }
    QMenuBar* mainMenu() const { return menuBar; }
    QMenu* statusMenu() const { return trayMenu.get(); }
    QSystemTrayIcon* statusItem() const { return menuItem.get(); }
    QWidget* mainWindow() const { return window.get(); }
    int windowsCreated() const { return windowCount; }
    int terminations() const { return terminationCount; }

Q_SIGNALS:
    // Once, after the window's first frame and, when a host is starting, the frame with its
    // first answer (half a second after the first frame at the latest).
    void firstFramesShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMainMenu();
    void buildStatusMenu();
    void buildStatusItem();
    void makeWindow();
    void launchShown();
    void showAbout();
    void trayChanged();
    bool trayShown();
    void showTrayState();
    bool windowOnScreen() const;
    void windowShownOrHidden();
    void noticeChosen(DesktopNotifier::Action action);

    std::shared_ptr<LibraryModel> model;
    std::shared_ptr<TrayProbe> tray;
    std::shared_ptr<DesktopNotifier> notifier;
    std::shared_ptr<TimerFactory> timers;
    std::unique_ptr<TroubleNotice> trouble;
    std::vector<Subscription> trayObservers;
    std::optional<bool> trayAttention; // the icon set last: with the badge or without
    std::unique_ptr<QWidget> window;
    QWidget* firstPainted = nullptr; // watched until the window's first frame
    bool framed = false;             // the first frame is up
    bool launchDone = false;         // launchShown() has run
    std::unique_ptr<QSystemTrayIcon> menuItem;
    std::unique_ptr<QMenu> trayMenu;
    QMenuBar* menuBar = nullptr;
    std::unique_ptr<QMenuBar> detachedMenuBar; // until the window takes it
    int windowCount = 0;
    int terminationCount = 0;
    bool quitting = false;
};

} // namespace oskeltra
