/*
 * Turns the gathered inputs into the host's arguments, environment and input-pipe choice, without
 * launching anything. The token travels in the environment rather than the arguments. An invite
 * shows here only as a flag; LibraryModel::start() writes its text to the pipe after the launch.
 */
#include "model/HostLaunch.h"

#include <algorithm>

namespace oskeltra {

namespace {

// The host's main() reads these same names, so both sides must change together.
constexpr const char* tokenVariable = "PHOTO_CONTROL_TOKEN";
constexpr const char* parentVariable = "PHOTO_CONTROL_PARENT";

std::string join(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

} // namespace

std::string hostExecutablePath(const std::string& resourceDirectory) {
    return join(resourceDirectory, "Tavrin/Tavrin");
}

std::string bootstrapFilePath(const std::string& resourceDirectory) {
    return join(resourceDirectory, "bootstrap.json");
}

LaunchPlan makeHostLaunchPlan(const HostLaunchInputs& in) {
    LaunchPlan plan;
    plan.executable = hostExecutablePath(in.resourceDirectory);
    // A bootstrap file confines the host to loopback with port 0; without one it gets port 8732 on
    // every IPv4 interface.
    plan.arguments = {
        "--desktop-control",
        "--data",
        in.libraryPath,
        "--port",
        in.bootstrapPresent ? "0" : "8732",
        "--bind",
        in.bootstrapPresent ? "127.0.0.1" : "0.0.0.0",
        "--device-name",
        in.deviceName,
    };
    if (in.bootstrapPresent) {
        plan.arguments.push_back("--bootstrap-file");
        plan.arguments.push_back(bootstrapFilePath(in.resourceDirectory));
    }
    if (in.withInvite)
        plan.arguments.push_back("--invite-stdin");

    // Our own environment with both control variables replaced, wherever they stood.
    for (const auto& entry : in.environment)
        if (entry.first != tokenVariable && entry.first != parentVariable)
            plan.environment.push_back(entry);
    plan.environment.emplace_back(tokenVariable, in.token);
    plan.environment.emplace_back(parentVariable, std::to_string(in.parentPid));

    // Must agree with --invite-stdin, since the host then reads its invite from standard input.
    plan.inputPipe = in.withInvite;
    return plan;
}

} // namespace oskeltra
