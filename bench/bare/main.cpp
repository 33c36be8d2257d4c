// The floor: one fixed 570 x 378 window with one Chinese label in the application's
// Simplified Chinese face. With --poll it also launches the host and follows its status in
// the least costly way there is. Whatever the application does costs at least this.

#include "bench/Probe.h"
#include "bench/ProbedApplication.h"
#include "bench/bare/BarePoller.h"
#include "model/Texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace oskeltra::bench;

// Reports the first paint, the first decoded status and the first paint of that status, then ends
// as the run settings ask. The callbacks share three flags and the poller's suffix, and they are
// installed before the window is shown so that no early frame is missed. In a "shown" run the
// first painted status stops the host; the stopped text then sets the suffix to 2 and launches the
// host again, and the second painted status ends the program. Poll runs end through the tick
// callback, and rest runs hide the window and go on polling.
int main(int argc, char** argv) {
    // Writing to a pipe or socket whose other end is gone then fails with EPIPE instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    bool poll = false;
    for (int i = 1; i < argc; ++i)
        poll = poll || std::strcmp(argv[i], "--poll") == 0;

    ProbedApplication application(argc, argv);
    const RunSettings& settings = runSettings();

    QWidget window;
    window.setFixedSize(570, 378);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(27, 27, 27, 27);
    auto* label = new QLabel(QStringLiteral("照片存到自己的电脑"), &window);
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"),
                      QStringLiteral("sans-serif")});
    font.setPixelSize(32);
    label->setFont(font);
    layout->addWidget(label);

    std::unique_ptr<BarePoller> poller;
    ExitWatch exitWatch;
    int answers = 0;
    bool shownReported = false;
    bool statusSeen = false;
    const auto endHost = [&] {
        const int pid = poller ? poller->hostPid() : -1;
        // A pid of zero or below would make kill address a process group, so it goes straight to
        // quitting. The watch is set before the signal, so the exit cannot come before anything is
        // watching for it.
        if (pid <= 0 || !exitWatch.watch(pid)) {
            QCoreApplication::quit();
            return;
        }
        ::kill(pid, SIGTERM);
    };

    application.watchWindow([&window] { return &window; });
    application.firstFrame = [&](std::int64_t at) {
        report("paint", at);
        if (settings.until == "paint")
            QCoreApplication::quit();
    };
    application.afterPaint = [&](QWidget* widget) {
        // The label also paints its initial text. Only a paint after the first status counts, and
        // only once per launch.
        if (widget == label && statusSeen && !shownReported) {
            shownReported = true;
            const bool restarted = poller && !poller->suffix.empty();
            report(restarted ? "shown2" : "shown", monotonicNs());
            if (settings.until == "rest" && poller) {
                report("hostpid", poller->hostPid());
                QTimer::singleShot(0, &window, [&window] { window.hide(); });
            }
            if (settings.until == "shown")
                QTimer::singleShot(0, restarted
                                          ? std::function<void()>([] { QCoreApplication::quit(); })
                                          : std::function<void()>(endHost));
        }
    };

    if (poll) {
        const QString host = QCoreApplication::applicationDirPath() +
                             QStringLiteral("/../libexec/oskeltra/Tavrin/Tavrin");
        const QString data = QDir::homePath() + QStringLiteral("/Pictures/Oskeltra");
        poller = std::make_unique<BarePoller>(
            QDir::cleanPath(host).toStdString(), data.toStdString(),
            settings.enabled ? settings.interval : std::chrono::milliseconds(3000),
            [&](const QString& text) {
                label->setText(text);
                if (!settings.enabled || text != QString::fromUtf8(oskeltra::texts::hostStopped))
                    return;
                if (settings.until == "shown" && poller->suffix.empty()) {
                    // The suffix must change before the new launch, because it selects the names
                    // status2 and shown2 and stops a third launch. Clearing both flags lets the
                    // second launch report its own first status and paint.
                    poller->suffix.assign(1, '2');
                    statusSeen = shownReported = false;
                    QTimer::singleShot(0, [&] {
                        if (!poller->launch())
                            QCoreApplication::quit();
                    });
                } else {
                    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
                }
            });
        poller->onStatus = [&] {
            ++answers;
            if (!statusSeen) {
                statusSeen = true;
                report(poller->suffix.empty() ? "status" : "status2", monotonicNs());
            }
        };
        poller->onTick = [&](int tick) {
            if (reportPollTick(tick, answers))
                QTimer::singleShot(0, endHost);
        };
    }

    window.show();
    // The host goes once the window is up: the cheapest order there is.
    if (poller)
        QTimer::singleShot(0, [&] {
            if (!poller->launch())
                QCoreApplication::quit();
        });
    const int code = application.exec();
    // _exit runs no destructors and flushes no streams, so buffered output has to be written out
    // first.
    std::fflush(nullptr);
    ::_exit(code);
}
