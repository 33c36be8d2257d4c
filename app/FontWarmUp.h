#pragma once

#include <thread>

namespace oskeltra {

// Reads fontconfig's configuration on a thread of its own while the main thread loads Qt
// and connects to the display. The window's first text would otherwise wait for it.
class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();

    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

private:
    std::thread thread;
};

} // namespace oskeltra
