#include "app/Desktop.h"

#include "app/AppTexts.h"
#include "app/DesktopDelegate.h"
#include "app/DesktopPorts.h"
#include "app/DesktopStyle.h"
#include "platform/InstanceGuard.h"
#include "platform/LibraryLock.h"
#include "platform/QuitRequests.h"
#include "platform/qt/ExitHooks.h"
#include "platform/qt/QtTranslations.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#ifndef OSKELTRA_VERSION
#define OSKELTRA_VERSION "0"
#endif

namespace oskeltra {

void Desktop::wire(QApplication& application, DesktopDelegate& delegate, InstanceGuard& instance,
                   QuitRequests& quitRequests) {
    // The guard and the requests may outlive this delegate.
    const QPointer<DesktopDelegate> target(&delegate);
    instance.onReopen([target] {
        if (target)
            target->applicationShouldHandleReopen(false);
    });
    quitRequests.onQuit([target] {
        if (target)
            target->quit();
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &DesktopDelegate::applicationWillTerminate);
    // The session ending reaches us as Qt's own quit (the session manager's "die") or as
    // SIGTERM; commitDataRequest also comes for mere checkpoints, so it does not quit.
}

void Desktop::prepare() {
    // No display name: Qt would append it to every title ("选择照片存放位置 — Oskeltra");
    // a window without a title still takes the application's name.
    QApplication::setStyle(new DesktopStyle);
    // Menus, dialogs and the window speak Chinese: one face for all of them.
    QApplication::setFont(theme::bodyFont());
    // Our catalogue for the user's language, and Qt's own in the same one (OK, Cancel).
    installTranslations();
}

int Desktop::main(int argc, char** argv) {
    // A host that closes its pipes must never take us down with it.
    preparePlatform();

    QApplication::setOrganizationName(QStringLiteral("Oskeltra"));
    QApplication::setApplicationName(QStringLiteral("Oskeltra"));
    QApplication::setApplicationVersion(QStringLiteral(OSKELTRA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("oskeltra"));
    const auto fonts = makeFontWarmUp();
    const auto buses = makeBusCheck();
    QApplication application(argc, argv);
    fonts->fillDatabase();
    // Done before the application object goes, whichever way main() ends.
    const auto fontsDone = qScopeGuard([&fonts] { fonts->finish(); });
    prepare();

    const auto instance = makeInstanceGuard();
    auto ports = makeDesktopPorts();
    switch (instance->claim()) {
    case InstanceGuard::Role::Secondary:
        return 0;
    case InstanceGuard::Role::Unanswered:
        // Another instance holds the library: a second host beside it is never started.
        return 1;
    case InstanceGuard::Role::Failed:
        // Nowhere to coordinate with other launches: the window says so, and no host runs
        // until a retry finds the guard usable.
        ports.libraryLock = std::make_shared<UncoordinatedLibraryLock>(
            [&instance] { return instance->claim() == InstanceGuard::Role::Primary; },
            std::move(ports.libraryLock));
        break;
    case InstanceGuard::Role::Primary:
        break;
    }

    DesktopDelegate delegate(std::move(ports));
    const auto quitRequests = makeQuitRequests();
    wire(application, delegate, *instance, *quitRequests);
    QObject::connect(&delegate, &DesktopDelegate::firstFramesShown, &delegate,
                     [&buses] { buses->firstFrameShown(); });
    // However else the process ends, the host is asked to end with it.
    const ExitHooks exitHooks([&delegate] { delegate.applicationWillTerminate(); });

    QTimer::singleShot(0, &delegate, [&delegate, &buses] {
        // From here on the toolkit may ask the session bus on this thread (a global menu
        // bar, its tray icon, its accessibility bridge): by now its answer is usually in.
        buses->settle();
        delegate.applicationDidFinishLaunching();
    });
    const int code = application.exec();
    delegate.applicationWillTerminate();

    // The process ends here, as it would inside the loop: background threads that still
    // wait on a host must not run into objects being torn down.
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace oskeltra
