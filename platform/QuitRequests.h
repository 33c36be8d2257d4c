#pragma once

#include <functional>

namespace oskeltra {

// The system asking the application to quit (on POSIX: SIGTERM, SIGINT, SIGHUP).
class QuitRequests {
public:
    virtual ~QuitRequests() = default;
    // `quit` runs on the main thread, once per request.
    virtual void onQuit(std::function<void()> quit) = 0;
};

} // namespace oskeltra
