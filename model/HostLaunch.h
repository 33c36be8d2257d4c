#pragma once

#include "platform/ChildProcess.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oskeltra {

// Everything a host launch is built from; gathered by the model, turned into a plan here.
struct HostLaunchInputs {
    std::string resourceDirectory;
    std::string libraryPath;
    bool bootstrapPresent = false;
    std::string deviceName;
    std::string token;
    std::int32_t parentPid = 0;
    std::vector<std::pair<std::string, std::string>> environment;
    bool withInvite = false;
};

std::string hostExecutablePath(const std::string& resourceDirectory);
std::string bootstrapFilePath(const std::string& resourceDirectory);
LaunchPlan makeHostLaunchPlan(const HostLaunchInputs& inputs);

} // namespace oskeltra
