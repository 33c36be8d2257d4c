#pragma once

#include "platform/linux/LinuxProcessLauncher.h"

#include <memory>
#include <mutex>
#include <vector>

namespace oskeltra::integration {

// The real launcher, keeping a handle on every child so that the test can end each one
// through its pidfd, also those the model has let go of.
class RecordingLauncher : public ProcessLauncher {
public:
    std::shared_ptr<ChildProcess> launch(const LaunchPlan& plan,
                                         std::function<void(std::int32_t)> onExit) override {
        auto child = real.launch(plan, std::move(onExit));
        std::lock_guard lock(mutex);
        plans.push_back(plan);
        if (child)
            children.push_back(child);
        return child;
    }

    std::vector<std::shared_ptr<ChildProcess>> launched() const {
        std::lock_guard lock(mutex);
        return children;
    }

    std::vector<LaunchPlan> launchPlans() const {
        std::lock_guard lock(mutex);
        return plans;
    }

private:
    LinuxProcessLauncher real;
    mutable std::mutex mutex;
    std::vector<LaunchPlan> plans;
    std::vector<std::shared_ptr<ChildProcess>> children;
};

} // namespace oskeltra::integration
