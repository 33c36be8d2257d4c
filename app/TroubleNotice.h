#pragma once

#include "model/LibraryModel.h"
#include "platform/DesktopNotifier.h"
#include "platform/Timer.h"

#include <chrono>
#include <memory>
#include <string>

namespace oskeltra {

// Tells the user about the host's trouble while the window is not on screen: one notice
// for each trouble the user has not seen yet, changed in place when the trouble changes,
// taken back once it is over or the window shows it. Waiting for an answer is trouble only
// once it has lasted `waitingGrace`: one slow answer is not worth a notice.
class TroubleNotice {
public:
    static constexpr std::chrono::milliseconds waitingGrace{10000};

    TroubleNotice(LibraryModel& model, std::shared_ptr<DesktopNotifier> notifier,
                  std::shared_ptr<TimerFactory> timers, bool windowOnScreen);
    ~TroubleNotice();
    TroubleNotice(const TroubleNotice&) = delete;
    TroubleNotice& operator=(const TroubleNotice&) = delete;

    // Whether the window is on screen (shown and not minimised).
    void setWindowOnScreen(bool onScreen);

private:
    void errorChanged(const std::string& error);
    void update();
    void stopWaitingClock();

    std::shared_ptr<DesktopNotifier> notifier;
    std::shared_ptr<TimerFactory> timers;
    Subscription errorObserver;
    std::shared_ptr<RepeatingTimer> waitingClock;
    std::string error;
    bool waitedLong = false;
    bool onScreen = false;
    std::string seen;  // the trouble the window has shown; not told again
    std::string shown; // the trouble the notice tells of; empty: no notice
};

} // namespace oskeltra
