#include "app/TroubleNotice.h"

#include "app/AppTexts.h"
#include "app/TrayStatus.h"
#include "model/Texts.h"
#include "ui/Texts.h"

#include <QCoreApplication>

namespace oskeltra {

TroubleNotice::TroubleNotice(LibraryModel& model, std::shared_ptr<DesktopNotifier> notifier,
                             std::shared_ptr<TimerFactory> timers, bool windowOnScreen)
    : notifier(std::move(notifier))
    , timers(std::move(timers))
    , onScreen(windowOnScreen) {
    errorObserver = model.error.subscribe([this](const std::string& next) { errorChanged(next); });
    errorChanged(model.error.get());
}

TroubleNotice::~TroubleNotice() {
    stopWaitingClock();
}

void TroubleNotice::setWindowOnScreen(bool next) {
    onScreen = next;
    update();
}

void TroubleNotice::errorChanged(const std::string& next) {
    // The model assigns its error at every poll: only a change starts anything.
    if (next == error)
        return;
    error = next;
    stopWaitingClock();
    waitedLong = false;
    if (error == texts::waitingForHost)
        waitingClock = timers->scheduleRepeating(waitingGrace, [this] {
            stopWaitingClock();
            waitedLong = true;
            update();
        });
    update();
}

void TroubleNotice::stopWaitingClock() {
    if (waitingClock)
        std::exchange(waitingClock, nullptr)->invalidate();
}

void TroubleNotice::update() {
    const bool trouble = hostInTrouble(error) && (error != texts::waitingForHost || waitedLong);
    if (!trouble)
        seen.clear();
    else if (onScreen)
        seen = error;

    const std::string wanted = trouble && !onScreen && error != seen ? error : std::string();
    if (wanted == shown)
        return;
    shown = wanted;
    if (shown.empty()) {
        notifier->withdraw();
        return;
    }
    DesktopNotifier::Notice notice;
    notice.title = texts::appName;
    notice.body = QCoreApplication::translate(textcontexts::model, shown.c_str()).toStdString();
    notice.openLabel =
        QCoreApplication::translate(textcontexts::app, texts::openItem).toStdString();
    notice.retryLabel =
        QCoreApplication::translate(textcontexts::ui, viewtexts::retry).toStdString();
    notifier->show(notice);
}

} // namespace oskeltra
