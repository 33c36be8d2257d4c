#pragma once

#include "platform/BackgroundQueue.h"

#include <functional>

namespace oskeltra {

// Each work item gets a detached thread of its own, so a blocking reader never holds up
// other work.
class ThreadBackgroundQueue final : public BackgroundQueue {
public:
    void run(std::function<void()> work) override;
};

} // namespace oskeltra
