#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oskeltra {

// What the host reports about its service. Built only by decoding a response body.
struct HostStatus {
    bool online = false;
    std::string message;
    std::string pairing;
    std::string folder;
    bool remote = false;

    bool operator==(const HostStatus&) const = default;

    // One JSON object with all five keys of the right types; other keys are ignored.
    static std::optional<HostStatus> decode(std::string_view body);
};

} // namespace oskeltra
