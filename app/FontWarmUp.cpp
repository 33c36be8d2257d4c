#include "app/FontWarmUp.h"

#include <fontconfig/fontconfig.h>

namespace oskeltra {

// fontconfig sets itself up once per process and safely from any thread; Qt's font
// database then finds it done.
FontWarmUp::FontWarmUp() : thread([] { FcInit(); }) {}

FontWarmUp::~FontWarmUp() { thread.join(); }

} // namespace oskeltra
