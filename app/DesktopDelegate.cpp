#include "app/DesktopDelegate.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/AppTexts.h"
#include "ui/Icons.h"
#include "ui/LibraryView.h"
#include "ui/Theme.h"

#ifndef OSKELTRA_VERSION
#define OSKELTRA_VERSION "0"
#endif

namespace oskeltra {

namespace {

QString localized(const char* text) {
    return QCoreApplication::translate(textcontexts::app, text);
}

// Whether the panel shows tray items through StatusNotifierItem, the way Qt itself decides
// between that and the old XEmbed tray; such a panel can recolour a named theme icon.
bool statusNotifierHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << QStringLiteral("org.kde.StatusNotifierWatcher")
        << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(ask, QDBus::Block, 1000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

DesktopDelegate::DesktopDelegate(LibraryModel::Ports ports, QObject* parent)
    : QObject(parent), model(LibraryModel::create(std::move(ports))) {
    // Closing the window only hides it; the application runs on with its tray item.
    QApplication::setQuitOnLastWindowClosed(false);
}

DesktopDelegate::~DesktopDelegate() = default;

void DesktopDelegate::applicationDidFinishLaunching() {
    buildMainMenu();
    buildStatusItem();
    model->start();
    openWindow();
}

void DesktopDelegate::buildMainMenu() {
    detachedMenuBar = std::make_unique<QMenuBar>();
    menuBar = detachedMenuBar.get();
    menuBar->setFont(theme::ownTextFont());
    // One menu under the application's name: About, a separator, Quit.
    auto* menu = menuBar->addMenu(QString::fromUtf8(texts::appName));
    auto* about = menu->addAction(localized(texts::aboutItem));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &DesktopDelegate::showAbout);
    menu->addSeparator();
    auto* quitAction = menu->addAction(localized(texts::quitItem));
    quitAction->setMenuRole(QAction::QuitRole);
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(quitAction, &QAction::triggered, this, &DesktopDelegate::quit);
}

void DesktopDelegate::buildStatusItem() {
    trayMenu = std::make_unique<QMenu>();
    connect(trayMenu->addAction(localized(texts::openItem)), &QAction::triggered, this,
            &DesktopDelegate::openWindow);
    connect(trayMenu->addAction(localized(texts::revealItem)), &QAction::triggered, this,
            &DesktopDelegate::revealFolder);
    connect(trayMenu->addAction(localized(texts::quitItem)), &QAction::triggered, this,
            &DesktopDelegate::quit);

    menuItem = std::make_unique<QSystemTrayIcon>();
    menuItem->setIcon(trayIcon(statusNotifierHost()));
    menuItem->setContextMenu(trayMenu.get());
    // A plain click on the panel icon brings the window, as on every Linux tray.
    connect(menuItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    openWindow();
            });
    // Without a tray host the window and a second launch still reach everything.
    menuItem->show();
}

void DesktopDelegate::openWindow() {
    if (!window) {
        window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint |
                                                        Qt::WindowCloseButtonHint |
                                                        Qt::WindowMinimizeButtonHint);
        ++windowCount;
        window->setWindowTitle(QString::fromUtf8(texts::appName));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->setSizeConstraint(QLayout::SetFixedSize); // not resizable
        if (detachedMenuBar)
            layout->setMenuBar(detachedMenuBar.release());
        auto* view = new LibraryView(model, window.get());
        layout->addWidget(view);
        // The icon is drawn at four sizes for the window manager: after the first frame.
        firstPainted = view;
        view->installEventFilter(this);
        window->adjustSize();
        if (auto* screen = QGuiApplication::primaryScreen()) {
            auto frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    window->show();
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    window->activateWindow();
}

bool DesktopDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == firstPainted && event->type() == QEvent::Paint) {
        firstPainted->removeEventFilter(this);
        firstPainted = nullptr;
        // Queued, so the frame being painted is on screen first; every window of the
        // application (this one, its dialogs) takes the application's icon.
        QTimer::singleShot(0, this, [] { QApplication::setWindowIcon(appIcon()); });
    }
    return QObject::eventFilter(watched, event);
}

bool DesktopDelegate::applicationShouldHandleReopen(bool) {
    openWindow();
    return false;
}

void DesktopDelegate::revealFolder() { model->reveal(); }

void DesktopDelegate::quit() { QCoreApplication::quit(); }

void DesktopDelegate::applicationWillTerminate() {
    // Every quit path ends here; the host, the timer and the lock are released once.
    if (terminationCount++ > 0)
        return;
    model->stop();
}

void DesktopDelegate::showAbout() {
    QMessageBox box(window.get());
    box.setWindowTitle(localized(texts::aboutItem));
    box.setIconPixmap(appIcon().pixmap(64, 64));
    box.setText(QStringLiteral("<b>%1</b>").arg(QString::fromUtf8(texts::appName)));
    box.setInformativeText(QStringLiteral("%1").arg(QStringLiteral(OSKELTRA_VERSION)));
    box.exec();
}

} // namespace oskeltra
