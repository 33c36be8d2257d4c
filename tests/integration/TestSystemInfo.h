/*
 * Forwards each system query to a real LinuxSystemInfo, but lets a test replace two answers, the
 * resource directory and the device name, by setting public optionals. They are looked at on each
 * call, so a change counts from the next query on.
 */
#pragma once

#include "platform/linux/LinuxSystemInfo.h"

#include <optional>
#include <string>

namespace oskeltra::integration {

// The real system, except where a test names another resource directory or device name.
class TestSystemInfo : public SystemInfo {
public:
    // Unset means the real answer; an empty string counts as set and is returned as it is.
    std::optional<std::string> resources;
    std::optional<std::string> device;

    std::optional<std::string> resourceDirectory() const override {
        return resources ? resources : real.resourceDirectory();
    }
    bool fileExists(const std::string& path) const override { return real.fileExists(path); }
    bool isDirectory(const std::string& path) const override { return real.isDirectory(path); }
    std::optional<std::string> deviceName() const override {
        return device ? device : real.deviceName();
    }
    std::vector<std::pair<std::string, std::string>> environment() const override {
        return real.environment();
    }
    std::int32_t processIdentifier() const override { return real.processIdentifier(); }
    std::string randomUuid() override { return real.randomUuid(); }

private:
    LinuxSystemInfo real;
};

} // namespace oskeltra::integration
