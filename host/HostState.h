#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace oskeltra {

// The service state the control endpoint reports. The host serves from one thread now; the
// lock costs nothing uncontended and keeps it safe should a listener get a thread again.
class HostState {
public:
    HostState(std::string deviceName, std::string folder, bool remote);

    // Where the phone listener ended up: its port, or nothing when `wanted` could not be had.
    void setPhone(std::optional<std::uint16_t> port, std::uint16_t wanted);

    // Checks the invite line; only whether it was well formed is kept, never the text.
    void takeInvite(std::string_view line);

    // The status record, with exactly the five members the application decodes.
    nlohmann::ordered_json status() const;

    // Replaces the pairing code and answers with the status that carries the new one.
    nlohmann::ordered_json renew();

private:
    nlohmann::ordered_json statusLocked() const;

    mutable std::mutex lock;
    const std::string deviceName;
    const std::string folder;
    const bool remote;
    std::optional<std::uint16_t> phonePort;
    std::uint16_t wantedPort = 0;
    bool phoneKnown = false;
    bool inviteAccepted = false;
    bool inviteRejected = false;
    std::string code;
};

} // namespace oskeltra
