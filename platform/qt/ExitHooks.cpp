#include "platform/qt/ExitHooks.h"

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <utility>

namespace oskeltra {

namespace {

// Reached from exit(), terminate and the message handler, which take no context.
std::function<void()> lastAction;
std::atomic<bool> armed = false;
std::atomic<bool> hooked = false;
constinit QtMessageHandler previousMessages = nullptr;
std::terminate_handler previousTerminate = nullptr;

void runLast() {
    if (armed.exchange(false) && lastAction)
        lastAction();
}

void onTerminate() {
    runLast();
    if (previousTerminate)
        previousTerminate();
    std::abort();
}

// Qt makes the n-th warning (or critical) fatal when QT_FATAL_WARNINGS (or
// QT_FATAL_CRITICALS) holds n, read with Qt's own number parser: empty or 0 never, a
// negative number never, anything unreadable at once. Warnings and criticals count apart.
// Qt checks after the handler has seen the message, so the count is kept here in step.
class FatalCountDown {
public:
    explicit FatalCountDown(const char* variable) {
        const QByteArray text = qgetenv(variable);
        if (text.isEmpty())
            return;
        bool ok = false;
        const int value = text.toInt(&ok, 0);
        remaining = ok ? value : 1;
    }

    // Whether Qt aborts after this message.
    bool next() {
        int now = remaining.load();
        while (now > 0 && !remaining.compare_exchange_weak(now, now - 1)) {
        }
        return now == 1;
    }

private:
    std::atomic<int> remaining = 0;
};

bool fatal(QtMsgType type) {
    // Each read at the first message of its kind, as Qt reads them.
    switch (type) {
    case QtFatalMsg:
        return true;
    case QtWarningMsg: {
        static FatalCountDown warnings("QT_FATAL_WARNINGS");
        return warnings.next();
    }
    case QtCriticalMsg: {
        static FatalCountDown criticals("QT_FATAL_CRITICALS");
        return criticals.next();
    }
    case QtDebugMsg:
    case QtInfoMsg:
        break;
    }
    return false;
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt aborts after a fatal message, and abort() runs no exit handler.
    if (fatal(type))
        runLast();
    if (previousMessages)
        previousMessages(type, context, message);
}

// In place before main(), so that the count sees every message Qt counts from the first.
[[maybe_unused]] const bool watchingMessages = [] {
    previousMessages = qInstallMessageHandler(onMessage);
    return true;
}();

} // namespace

ExitHooks::ExitHooks(std::function<void()> last) {
    lastAction = std::move(last);
    armed = true;
    if (!hooked.exchange(true)) {
        // Without the hook a plain exit() still ends the process; the host then sees its
        // parent gone and ends by itself.
        static_cast<void>(std::atexit(runLast));
        previousTerminate = std::set_terminate(onTerminate);
    }
}

ExitHooks::~ExitHooks() {
    armed = false;
    lastAction = nullptr;
}

} // namespace oskeltra
