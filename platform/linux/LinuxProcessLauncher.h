#pragma once

#include "platform/ChildProcess.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace oskeltra {

// Starts children as posix_spawn would (a vfork-style clone, then exec): arguments go to the
// program directly, the environment is exactly the plan's, standard error goes to /dev/null
// and nothing but 0, 1 and 2 is inherited. Signal mask and dispositions start at their
// defaults in the child, and it gets SIGTERM when this process ends, however it ends.
class LinuxProcessLauncher final : public ProcessLauncher {
public:
    std::shared_ptr<ChildProcess> launch(const LaunchPlan& plan,
                                         std::function<void(std::int32_t)> onExit) override;
};

} // namespace oskeltra
