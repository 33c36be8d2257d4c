/*
 * Turns the argument vector into HostOptions or one line of error text. parseHostOptions walks the
 * arguments once from left to right and returns at the first problem, so partly filled options
 * never get out. The two switches take one argument, the other options two, and parsePort checks
 * the number for --port.
 */
#include "HostOptions.h"

#include <charconv>
#include <set>

namespace oskeltra {

// The limit of five characters keeps the sum at 99999 or below, so it cannot overflow before the
// range check. "00080" gives 80, "65536" fails the range check and "+80" fails on its sign.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::variant<HostOptions, std::string> parseHostOptions(int argc, const char* const* argv) {
    HostOptions options;
    std::set<std::string_view> seen;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        // A repeated option means the caller's argument vector is not what it thinks.
        if (!seen.insert(name).second)
            return "option given twice: " + std::string(name);
        if (name == "--desktop-control") {
            options.desktopControl = true;
            continue;
        }
        if (name == "--invite-stdin") {
            options.inviteStdin = true;
            continue;
        }
        const bool takesValue = name == "--data" || name == "--port" || name == "--bind" ||
                                name == "--device-name" || name == "--bootstrap-file";
        if (!takesValue)
            return "unknown option: " + std::string(name);
        if (i + 1 >= argc)
            return "missing value for " + std::string(name);
        // Stepping i here keeps values out of the duplicate and name checks: in "--data --port"
        // the second word becomes the data value.
        const std::string_view value = argv[++i];
        if (name == "--data") {
            if (value.empty())
                return "missing value for --data";
            options.data = value;
        } else if (name == "--port") {
            const auto port = parsePort(value);
            if (!port)
                return "bad port for --port: " + std::string(value);
            options.port = *port;
        } else if (name == "--bind") {
            if (value.empty())
                return "missing value for --bind";
            options.bind = value;
        } else if (name == "--device-name") {
            // Unlike --data, --bind and --bootstrap-file, this option accepts an empty value.
            options.deviceName = value;
        } else {
            if (value.empty())
                return "missing value for --bootstrap-file";
            options.bootstrapFile = std::string(value);
        }
    }
    if (options.data.empty())
        return "--data is required";
    return options;
}

} // namespace oskeltra
