#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace oskeltra {

// What the command line asks of the host. Secrets never arrive here: the token comes
// from the environment and the invite from standard input.
struct HostOptions {
    bool desktopControl = false;
    std::string data;
    std::uint16_t port = 8732;
    std::string bind = "0.0.0.0";
    std::string deviceName;
    std::optional<std::string> bootstrapFile;
    bool inviteStdin = false;
};

// The options, or a one-line reason why the command line is not usable.
std::variant<HostOptions, std::string> parseHostOptions(int argc, const char* const* argv);

// A TCP port written in decimal digits only, 0 to 65535.
std::optional<std::uint16_t> parsePort(std::string_view text);

} // namespace oskeltra
