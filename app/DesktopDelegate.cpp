#include "app/DesktopDelegate.h"

#include "app/AppTexts.h"
#include "app/DesktopPorts.h"
#include "app/TrayStatus.h"
#include "app/TroubleNotice.h"
#include "ui/Icons.h"
#include "ui/LibraryView.h"
#include "ui/Theme.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#ifndef OSKELTRA_VERSION
#define OSKELTRA_VERSION "0"
#endif

namespace oskeltra {

namespace {

// The host's first answer is usually on screen some tens of milliseconds after the first
// frame; what waits for it waits no longer than this.
constexpr int launchShownLimitMs = 500;

QString localized(const char* text) {
    return QCoreApplication::translate(textcontexts::app, text);
}

} // namespace

DesktopDelegate::DesktopDelegate(LibraryModel::Ports ports, QObject* parent)
    : DesktopDelegate(std::move(ports), makeTrayProbe(), makeDesktopNotifier(), parent) {}

DesktopDelegate::DesktopDelegate(LibraryModel::Ports ports, std::shared_ptr<TrayProbe> tray,
                                 std::shared_ptr<DesktopNotifier> notifier, QObject* parent)
    : QObject(parent)
    , tray(std::move(tray))
    , notifier(notifier ? std::move(notifier) : std::make_shared<NoDesktopNotifier>())
    , timers(ports.timers) {
    model = LibraryModel::create(std::move(ports));
    // Closing the window only hides it (or, without a tray, minimises it); the application
    // runs on.
    QApplication::setQuitOnLastWindowClosed(false);
    // Only to notice Qt's own quit (the session ending), which closes the window first.
    QCoreApplication::instance()->installEventFilter(this);
}

DesktopDelegate::~DesktopDelegate() = default;

void DesktopDelegate::applicationDidFinishLaunching() {
    buildMainMenu();
    buildStatusMenu();
    // Built before the host starts and shown after it: the host's first line then finds the
    // main thread with the frame done, free to ask for the status at once.
    makeWindow();
    model->start();
    openWindow();
    // From here on the window can be out of sight: trouble at launch shows in it first.
    trouble = std::make_unique<TroubleNotice>(*model, notifier, timers, windowOnScreen());
    notifier->onAction([this](DesktopNotifier::Action action) { noticeChosen(action); });
    windowShownOrHidden();
}

void DesktopDelegate::noticeChosen(DesktopNotifier::Action action) {
    if (action == DesktopNotifier::Action::Retry)
        model->retry();
    else
        openWindow();
}

bool DesktopDelegate::windowOnScreen() const {
    return window && window->isVisible() && !window->isMinimized();
}

void DesktopDelegate::windowShownOrHidden() {
    if (trouble)
        trouble->setWindowOnScreen(windowOnScreen());
}

void DesktopDelegate::showTrayState() {
    if (!menuItem)
        return;
    const TrayInputs inputs{model->root.get(), model->status.get(), model->error.get()};
    menuItem->setToolTip(trayToolTip(inputs));
    // Set again only when it changes: each set sends the panel the whole icon.
    const bool attention = hostInTrouble(inputs.error);
    if (trayAttention != attention) {
        trayAttention = attention;
        menuItem->setIcon(trayIcon(tray->current() == TrayProbe::Host::StatusNotifier, attention));
    }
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

void DesktopDelegate::buildStatusMenu() {
    trayMenu = std::make_unique<QMenu>();
    connect(trayMenu->addAction(localized(texts::openItem)), &QAction::triggered, this,
            &DesktopDelegate::openWindow);
    connect(trayMenu->addAction(localized(texts::revealItem)), &QAction::triggered, this,
            &DesktopDelegate::revealFolder);
    connect(trayMenu->addAction(localized(texts::quitItem)), &QAction::triggered, this,
            &DesktopDelegate::quit);
}

void DesktopDelegate::buildStatusItem() {
    // Made once the window's first frame is up and the desktop has said what tray it has:
    // making the icon asks the session bus, and the tray questions are X and bus round trips.
    menuItem = std::make_unique<QSystemTrayIcon>();
    showTrayState();
    // Each assignment reaches us after it is made, so every property read here is current.
    const auto changed = [this](const auto&) { showTrayState(); };
    trayObservers.push_back(model->root.subscribe(changed));
    trayObservers.push_back(model->status.subscribe(changed));
    trayObservers.push_back(model->error.subscribe(changed));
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

void DesktopDelegate::makeWindow() {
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
        // Its close events reach eventFilter through the application's filter.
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
}

void DesktopDelegate::openWindow() {
    makeWindow();
    window->show();
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    window->activateWindow();
}

bool DesktopDelegate::trayShown() {
    return menuItem && tray->current() != TrayProbe::Host::None;
}

void DesktopDelegate::trayChanged() {
    if (!menuItem) {
        if (launchDone && tray->known())
            buildStatusItem();
        return;
    }
    // A StatusNotifier host takes the themed icon, an XEmbed tray the drawing.
    trayAttention.reset();
    showTrayState();
    // The tray went while the window was hidden in it: nothing would lead back to the
    // window but launching again, so it comes back to the taskbar.
    if (window && !window->isVisible() && !trayShown())
        window->showMinimized();
}

bool DesktopDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Qt closes every window on its way out; that close must go through.
    if (watched == QCoreApplication::instance()) {
        if (event->type() == QEvent::Quit)
            quitting = true;
        return false;
    }
    // Shown, hidden, minimised and restored: whether the window shows the host's state.
    if (window && watched == window.get() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
         event->type() == QEvent::WindowStateChange))
        // After the event has done its work: the window's state is read then.
        QTimer::singleShot(0, this, [this] { windowShownOrHidden(); });
    if (window && watched == window.get() && event->type() == QEvent::Close && !quitting &&
        !trayShown()) {
        // Without a tray a hidden window would leave a process that holds the host and
        // the sleep lock, out of every way back but launching again. Minimised, it stays
        // in the taskbar and the dash, as an application stays in the Dock.
        event->ignore();
        window->showMinimized();
        return true;
    }
    if (watched == firstPainted && event->type() == QEvent::Paint) {
        firstPainted->removeEventFilter(this);
        firstPainted = nullptr;
        framed = true;
        QTimer::singleShot(launchShownLimitMs, this, [this] { launchShown(); });
    }
    // What the launch's frames do not show waits for them: the first, and the one with the
    // host's first answer when one is coming (the answer would otherwise wait for this).
    if (framed && !launchDone && event->type() == QEvent::Paint && window &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == window.get() &&
        (model->status.get() || !model->error.get().empty() || !model->recordedProcess()))
        QTimer::singleShot(0, this, [this] { launchShown(); }); // after this frame
    return QObject::eventFilter(watched, event);
}

void DesktopDelegate::launchShown() {
    if (launchDone)
        return;
    launchDone = true;
    // Every window of the application (this one, its dialogs) takes the application's
    // icon, drawn at four sizes; the tray icon asks the desktop about its tray.
    QApplication::setWindowIcon(appIcon());
    tray->onChange([this] { trayChanged(); });
    trayChanged();
    Q_EMIT firstFramesShown();
}

bool DesktopDelegate::applicationShouldHandleReopen(bool) {
    openWindow();
    return false;
}

void DesktopDelegate::revealFolder() {
    model->reveal();
}

void DesktopDelegate::quit() {
    quitting = true;
    QCoreApplication::quit();
}

void DesktopDelegate::applicationWillTerminate() {
    // Every quit path ends here; the host, the timer and the lock are released once.
    if (terminationCount++ > 0)
        return;
    model->stop();
    // A notice of this process's host would outlive it with a button that does nothing.
    trouble.reset();
    notifier->finish();
}

void DesktopDelegate::showAbout() {
    QMessageBox box(window.get());
    box.setWindowTitle(localized(texts::aboutItem));
    box.setIconPixmap(appIcon().pixmap(64, 64, QIcon::Normal));
    box.setText(QStringLiteral("<b>%1</b>").arg(QString::fromUtf8(texts::appName)));
    box.setInformativeText(QStringLiteral("%1\n%2").arg(QStringLiteral(OSKELTRA_VERSION),
                                                        localized(texts::aboutDescription)));
    box.setStandardButtons(QMessageBox::Ok);
    // At least as wide as its title, with room for the frame's buttons, so that the
    // window manager never shortens it; otherwise as large as its content.
    const int titleWidth = box.fontMetrics().horizontalAdvance(box.windowTitle()) +
                           box.style()->pixelMetric(QStyle::PM_TitleBarHeight) * 4;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}

} // namespace oskeltra

#include "moc_DesktopDelegate.cpp"
