// The whole application as it starts from its entry, on the real adapters, with probes on
// the ports and on paints. Only the poll interval may differ (the driver's choice); every
// other step is the entry's own, in its order.

#include "app/AppTexts.h"
#include "app/Desktop.h"
#include "app/DesktopDelegate.h"
#include "app/DesktopPorts.h"
#include "bench/Probe.h"
#include "bench/ProbedApplication.h"
#include "bench/harness/ProbedPorts.h"
#include "model/Texts.h"
#include "platform/ChildProcess.h"
#include "platform/linux/SingleInstance.h"
#include "platform/posix/QuitSignals.h"
#include "ui/Icons.h"
#include "ui/QrCodeView.h"

#include <QScopeGuard>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

using namespace oskeltra;
using namespace oskeltra::bench;

int main(int argc, char** argv) {
    // With the signal ignored, a write to a pipe or socket whose reader has gone fails with EPIPE
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication::setOrganizationName(QStringLiteral("Oskeltra"));
    QApplication::setApplicationName(QStringLiteral("Oskeltra"));
    QApplication::setApplicationVersion(QStringLiteral("bench"));
    QApplication::setDesktopFileName(QStringLiteral("oskeltra"));
    const auto fonts = makeFontWarmUp();
    const auto buses = makeBusCheck();
    ProbedApplication application(argc, argv);
    fonts->fillDatabase();
    // Covers the early return of a second instance below; the normal end leaves through _exit,
    // which runs no scope guards.
    const auto fontsDone = qScopeGuard([&fonts] { fonts->finish(); });
    Desktop::prepare();

    report("application", monotonicNs());
    SingleInstance instance;
    if (instance.claim() == SingleInstance::Role::Secondary)
        return 0;
    report("claimed", monotonicNs());

    const RunSettings& settings = runSettings();
    // Breaks a circle: the probes need endHost, endHost needs the delegate, and the delegate is
    // built from the probed ports. It is set before the event loop starts, and endHost is only
    // ever queued on that loop.
    DesktopDelegate* delegatePointer = nullptr;
    ExitWatch exitWatch;
    int answers = 0;
    // Ends the host from outside. The watch is set up before SIGTERM goes out, so the exit cannot
    // come first; with no process to watch, the run quits at once.
    const auto endHost = [&] {
        auto child = delegatePointer->libraryModel().recordedProcess();
        if (!child || !exitWatch.watch(child->processIdentifier())) {
            QCoreApplication::quit();
            return;
        }
        ::kill(child->processIdentifier(), SIGTERM);
    };

    PortProbes probes;
    if (settings.enabled)
        probes.interval = settings.interval;
    // The second phase is a restart of the host once the first has been timed to its end.
    std::atomic<int> phase{1};
    // Phase 1 reports "line" and phase 2 reports "line2". The phase is atomic because the reader
    // thread reads it here while the main thread may change it.
    const auto named = [&phase](const char* name) {
        return phase == 1 ? std::string(name) : std::string(name) + "2";
    };
    probes.lineRead = [&named] { report(named("line"), monotonicNs()); };
    probes.answered = [&answers] { ++answers; };
    // The probe runs ahead of the model's own tick, so endHost is queued to let that tick finish
    // first.
    probes.tick = [&](int tick) {
        if (reportPollTick(tick, answers))
            QTimer::singleShot(0, endHost);
    };
    LibraryModel::Ports ports = makeDesktopPorts();
    report("ports", monotonicNs());
    probePorts(ports, std::move(probes));

    DesktopDelegate delegate(std::move(ports));
    delegatePointer = &delegate;
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(false); });
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &delegate, &DesktopDelegate::quit);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &DesktopDelegate::applicationWillTerminate);
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate,
                     &DesktopDelegate::quit);
    QObject::connect(&delegate, &DesktopDelegate::firstFramesShown, &delegate,
                     [&buses] { buses->firstFrameShown(); });

    LibraryModel& model = delegate.libraryModel();
    bool readySeen = false;
    // Going idle counts as ready only with a process on record, and once per phase; later changes
    // of busy are ignored.
    const Subscription busyProbe = model.busy.subscribe([&](bool busy) {
        if (!busy && !readySeen && model.recordedProcess()) {
            readySeen = true;
            report(named("ready"), monotonicNs());
        }
    });
    bool statusSeen = false;
    bool shownReported = false;
    const Subscription statusProbe = model.status.subscribe([&](const auto& status) {
        if (status && !statusSeen) {
            statusSeen = true;
            report(named("status"), monotonicNs());
        }
    });
    // Only a stopped host in phase 1 matters. With "shown" it starts the second phase, with other
    // settings it ends an enabled run, and a stop in phase 2 is ignored.
    const Subscription errorProbe = model.error.subscribe([&](const std::string& error) {
        if (error != texts::hostStopped || phase != 1)
            return;
        report("stopped", monotonicNs());
        if (settings.enabled && settings.until == "shown") {
            // As the retry button does, with the window up and the loop idle.
            phase = 2;
            // Cleared before the restart, so that the new host reports its own "ready2", "status2"
            // and "shown2".
            readySeen = statusSeen = shownReported = false;
            QTimer::singleShot(0, [&model] { model.start(); });
        } else if (settings.enabled) {
            QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        }
    });
    application.watchWindow([&delegate] { return delegate.mainWindow(); });
    application.firstFrame = [&](std::int64_t at) {
        report("paint", at);
        if (settings.until == "paint")
            QCoreApplication::quit();
    };
    // A paint counts as shown once a QrCodeView has an image and a status has come in this phase,
    // so a repaint of the old code right after a restart is not taken for the new one. With
    // "shown", phase 1 then ends the host, which leads through errorProbe to phase 2, and phase 2
    // quits.
    application.afterPaint = [&](QWidget* widget) {
        if (shownReported)
            return;
        auto* code = qobject_cast<QrCodeView*>(widget);
        if (code && !code->image().isNull() && statusSeen) {
            shownReported = true;
            report(named("shown"), monotonicNs());
            if (settings.until == "shown")
                QTimer::singleShot(
                    0,
                    phase == 1 ? std::function<void()>(endHost) : [] { QCoreApplication::quit(); });
            if (settings.until == "rest") {
                // At rest as in the tray: the window shown once, then hidden; the driver
                // watches this process and its host from outside until it ends them.
                if (const auto child = model.recordedProcess())
                    report("hostpid", child->processIdentifier());
                QTimer::singleShot(0, &delegate, [&delegate] { delegate.mainWindow()->hide(); });
            }
        }
    };

    report("delegate", monotonicNs());
    // Queued now but run on the first turn of the loop, so launching happens inside exec. The bus
    // check is settled before the delegate launches.
    QTimer::singleShot(0, &delegate, [&delegate, &buses] {
        buses->settle();
        report("launching", monotonicNs());
        delegate.applicationDidFinishLaunching();
        report("launched", monotonicNs());
    });
    const int code = application.exec();
    // A normal quit has already come here through aboutToQuit, so the method has to bear a second
    // call.
    delegate.applicationWillTerminate();
    // _exit runs no destructors and flushes no stdio buffers, so reports still buffered there must
    // be written out first.
    std::fflush(nullptr);
    ::_exit(code);
}
