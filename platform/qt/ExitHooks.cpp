#include "platform/qt/ExitHooks.h"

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
QtMessageHandler previousMessages = nullptr;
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

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt aborts after a fatal message, and abort() runs no exit handler.
    if (type == QtFatalMsg)
        runLast();
    if (previousMessages)
        previousMessages(type, context, message);
}

} // namespace

ExitHooks::ExitHooks(std::function<void()> last) {
    lastAction = std::move(last);
    armed = true;
    if (!hooked.exchange(true)) {
        // Without the hook a plain exit() still ends the process; the host then sees its
        // parent gone and ends by itself.
        static_cast<void>(std::atexit(runLast));
        previousTerminate = std::set_terminate(onTerminate);
        previousMessages = qInstallMessageHandler(onMessage);
    }
}

ExitHooks::~ExitHooks() {
    armed = false;
    lastAction = nullptr;
}

} // namespace oskeltra
