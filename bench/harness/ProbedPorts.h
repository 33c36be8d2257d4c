#pragma once

#include "model/LibraryModel.h"

#include <chrono>
#include <functional>

namespace oskeltra::bench {

// Hooks a bench run hangs on the real adapters; each runs on the thread that calls it.
struct PortProbes {
    // The poll timer's interval in a bench run; 0 keeps the model's own.
    std::chrono::milliseconds interval{0};
    // Each tick of the poll timer, before the model's own tick runs (main thread).
    std::function<void(int)> tick;
    // The host's readiness line has been read whole (reader thread).
    std::function<void()> lineRead;
    // An HTTP result reaches the model (main thread).
    std::function<void()> answered;
};

// Wraps the timers, the launcher and the HTTP session of `ports`; everything else and every
// behaviour stays the real adapters'.
void probePorts(LibraryModel::Ports& ports, PortProbes probes);

} // namespace oskeltra::bench
