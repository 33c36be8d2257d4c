#pragma once

#include <functional>

namespace oskeltra {

// One running instance per user: a later launch hands over to the running one and steps aside.
class InstanceGuard {
public:
    enum class Role {
        Primary,    // we are the running instance now
        Secondary,  // the running one has shown its window
        Failed,     // nowhere to coordinate with other launches
        Unanswered, // one runs but did not answer
    };

    virtual ~InstanceGuard() = default;
    virtual Role claim() = 0;
    // `reopen` runs on the main thread whenever a later launch asks for the window.
    virtual void onReopen(std::function<void()> reopen) = 0;
};

} // namespace oskeltra
