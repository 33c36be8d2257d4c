#pragma once

#include <atomic>
#include <semaphore>
#include <thread>

namespace oskeltra {

// Prepares fonts on a thread of its own while the main thread loads Qt, connects to the
// display and builds the delegate; the window's first text would otherwise wait for it.
// Made before the application object: fontconfig reads its configuration at once.
class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();

    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Once the application object exists: Qt's font database is filled next, on the same
    // thread. finish() must then come before the application object goes.
    void fillDatabase();
    // Waits for the thread.
    void finish();

private:
    std::binary_semaphore go{0};
    std::atomic<bool> fill{false};
    bool released = false;
    std::thread thread;
};

} // namespace oskeltra
