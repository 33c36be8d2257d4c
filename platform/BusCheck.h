#pragma once

namespace oskeltra {

// Finds out, off the main thread, whether the desktop's session bus answers, before anything
// on the main thread asks it something. A bus that accepts connections and never answers
// would otherwise hold the main thread (and the toolkit's own questions to it) for as long as
// it stays silent. Made before the application object.
class BusCheck {
public:
    virtual ~BusCheck() = default;

    // Once the application object exists, before anything on the main thread may use the
    // bus: waits a short, bounded time for the answer (usually in by then). A bus still
    // silent then counts as absent for the run.
    virtual void settle() = 0;
    // Answers from the buses reach their users from the first frame of the window on.
    virtual void firstFrameShown() = 0;
};

} // namespace oskeltra
