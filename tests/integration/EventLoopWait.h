#pragma once

#include <chrono>
#include <functional>

namespace oskeltra::integration {

// Runs the Qt event loop until `done` holds or `limit` has passed; the last value of `done`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Runs the Qt event loop for `span`, whatever happens meanwhile.
void spinFor(std::chrono::milliseconds span);

} // namespace oskeltra::integration
