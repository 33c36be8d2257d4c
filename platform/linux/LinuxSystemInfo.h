#pragma once

#include "platform/SystemInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oskeltra {

class LinuxSystemInfo final : public SystemInfo {
public:
    // The paths are there for tests; the defaults are the running system's.
    explicit LinuxSystemInfo(std::string machineInfoPath = "/etc/machine-info",
                             std::string executablePath = "/proc/self/exe");

    // ../libexec/oskeltra beside the real directory of the executable, canonical.
    std::optional<std::string> resourceDirectory() const override;
    bool fileExists(const std::string& path) const override;
    bool isDirectory(const std::string& path) const override;
    // PRETTY_HOSTNAME from machine-info, else the host name.
    std::optional<std::string> deviceName() const override;
    std::vector<std::pair<std::string, std::string>> environment() const override;
    std::int32_t processIdentifier() const override;
    std::string randomUuid() override;

private:
    std::string machineInfoPath;
    std::string executablePath;
};

} // namespace oskeltra
