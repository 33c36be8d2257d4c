/*
 * Watches the signal pipe from the Qt event loop, so quitRequested is emitted outside the signal
 * handler.
 */
#include "platform/posix/QuitSignals.h"

#include "platform/posix/QuitSignalPipe.h"

#include <QSocketNotifier>

namespace oskeltra {

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
    , pipe(std::make_unique<QuitSignalPipe>()) {
    if (pipe->readEnd() < 0)
        return;
    notifier = new QSocketNotifier(pipe->readEnd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        // Emptied first, so signals already waiting together cause one quitRequested.
        pipe->drain();
        Q_EMIT quitRequested();
    });
}

QuitSignals::~QuitSignals() = default;

} // namespace oskeltra

#include "moc_QuitSignals.cpp"
