#pragma once

#include <cstdint>
#include <string>

namespace oskeltra {

// Keeps the machine from idle sleep while a host lives.
class IdleSleepInhibitor {
public:
    virtual ~IdleSleepInhibitor() = default;
    // A non-zero id on success, 0 when no lock could be taken.
    virtual std::uint32_t create(const std::string& reason) = 0;
    virtual void release(std::uint32_t id) = 0;
};

} // namespace oskeltra
