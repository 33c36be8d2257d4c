#pragma once

#include <functional>

namespace oskeltra {

// Runs `last` once on every way out the event loop does not return from: exit() (Qt calls
// it when the display connection is lost), a fatal Qt message, std::terminate (an
// exception escaping the loop). One per process; gone with this object.
class ExitHooks {
public:
    explicit ExitHooks(std::function<void()> last);
    ~ExitHooks();
    ExitHooks(const ExitHooks&) = delete;
    ExitHooks& operator=(const ExitHooks&) = delete;
};

} // namespace oskeltra
