#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oskeltra {

// Facts about this process and machine that a launch needs.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    // Where "Tavrin/Tavrin" and "bootstrap.json" live; nullopt when unknown.
    virtual std::optional<std::string> resourceDirectory() const = 0;
    virtual bool fileExists(const std::string& path) const = 0;
    virtual bool isDirectory(const std::string& path) const = 0;
    // The computer's user-visible name, or nullopt.
    virtual std::optional<std::string> deviceName() const = 0;
    virtual std::vector<std::pair<std::string, std::string>> environment() const = 0;
    virtual std::int32_t processIdentifier() const = 0;
    // A new random (version 4) UUID in canonical upper-case text.
    virtual std::string randomUuid() = 0;
};

} // namespace oskeltra
