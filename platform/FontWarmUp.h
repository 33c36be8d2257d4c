#pragma once

namespace oskeltra {

// Prepares the system's fonts while the main thread loads Qt, connects to the display and
// builds the delegate; the window's first text would otherwise wait for it. Made before
// the application object.
class FontWarmUp {
public:
    virtual ~FontWarmUp() = default;

    // Once the application object exists: Qt's font database may be filled next.
    // finish() must then come before the application object goes.
    virtual void fillDatabase() = 0;
    // Waits for whatever is still being prepared.
    virtual void finish() = 0;
};

} // namespace oskeltra
