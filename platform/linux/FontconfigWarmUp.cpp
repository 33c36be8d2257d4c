#include "platform/linux/FontconfigWarmUp.h"

#include <QFontDatabase>
#include <QStringList>
#include <fontconfig/fontconfig.h>

namespace oskeltra {

// fontconfig sets itself up once per process and safely from any thread, and all of
// QFontDatabase is thread-safe: the main thread later finds both done.
FontconfigWarmUp::FontconfigWarmUp()
    : thread([this] {
        FcInit();
        go.acquire();
        if (fill)
            static_cast<void>(QFontDatabase::families());
    }) {}

FontconfigWarmUp::~FontconfigWarmUp() {
    finish();
}

void FontconfigWarmUp::fillDatabase() {
    if (released)
        return;
    fill = true;
    released = true;
    go.release();
}

void FontconfigWarmUp::finish() {
    if (!released) {
        released = true;
        go.release();
    }
    if (thread.joinable())
        thread.join();
}

} // namespace oskeltra
