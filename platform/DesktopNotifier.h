#pragma once

#include <functional>
#include <string>

namespace oskeltra {

// One notice of the application in the desktop's notification list. There is at most one:
// showing another replaces it in place.
class DesktopNotifier {
public:
    struct Notice {
        std::string title;
        std::string body;
        std::string openLabel;  // the notice itself, clicked: the window
        std::string retryLabel; // a button, where the desktop shows buttons
        bool operator==(const Notice&) const = default;
    };
    enum class Action { Open, Retry };

    virtual ~DesktopNotifier() = default;
    // Shows `notice`, in place of the one shown before. Main thread; never waits there.
    virtual void show(const Notice& notice) = 0;
    // Takes the notice shown back, if there is one.
    virtual void withdraw() = 0;
    // Takes the notice back as the process ends, when nothing asynchronous would still be
    // carried out: may wait on the main thread, for a bounded time.
    virtual void finish() { withdraw(); }
    // `chosen` runs on the main thread when the user picks the notice or its button.
    virtual void onAction(std::function<void(Action)> chosen) = 0;
};

// Where the desktop has no notifications.
class NoDesktopNotifier final : public DesktopNotifier {
public:
    void show(const Notice&) override {}
    void withdraw() override {}
    void onAction(std::function<void(Action)>) override {}
};

} // namespace oskeltra
