#pragma once

#include "platform/FontWarmUp.h"

#include <atomic>
#include <semaphore>
#include <thread>

namespace oskeltra {

// fontconfig's configuration read, then Qt's font database filled, on a thread of its own.
// Made before the application object: fontconfig reads its configuration at once.
class FontconfigWarmUp final : public FontWarmUp {
public:
    FontconfigWarmUp();
    ~FontconfigWarmUp() override;

    FontconfigWarmUp(const FontconfigWarmUp&) = delete;
    FontconfigWarmUp& operator=(const FontconfigWarmUp&) = delete;

    void fillDatabase() override;
    void finish() override;

private:
    std::binary_semaphore go{0};
    std::atomic<bool> fill{false};
    bool released = false;
    std::thread thread;
};

} // namespace oskeltra
