#include "app/Desktop.h"

#include "app/AppTexts.h"
#include "app/DesktopDelegate.h"
#include "app/DesktopPorts.h"
#include "app/DesktopStyle.h"
#include "platform/LibraryLock.h"
#include "platform/linux/SingleInstance.h"
#include "platform/posix/QuitSignalPipe.h"
#include "platform/qt/ExitHooks.h"
#include "platform/qt/QtTranslations.h"
#include "platform/qt/QuitSignals.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#ifndef OSKELTRA_VERSION
#define OSKELTRA_VERSION "0"
#endif

namespace oskeltra {

void Desktop::wire(QApplication& application, DesktopDelegate& delegate, SingleInstance& instance,
                   QuitSignals& quitSignals) {
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(false); });
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &delegate, &DesktopDelegate::quit);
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
    QuitSignalPipe::ignoreBrokenPipes();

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

    SingleInstance instance;
    auto ports = makeDesktopPorts();
    switch (instance.claim()) {
    case SingleInstance::Role::Secondary:
        return 0;
    case SingleInstance::Role::Unanswered:
        // Another instance holds the library: a second host beside it is never started.
        return 1;
    case SingleInstance::Role::Failed:
        // Nowhere to coordinate with other launches: the window says so, and no host runs
        // until a retry finds the guard usable.
        ports.libraryLock = std::make_shared<UncoordinatedLibraryLock>(
            [&instance] { return instance.claim() == SingleInstance::Role::Primary; },
            std::move(ports.libraryLock));
        break;
    case SingleInstance::Role::Primary:
        break;
    }

    DesktopDelegate delegate(std::move(ports));
    QuitSignals quitSignals;
    wire(application, delegate, instance, quitSignals);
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
