#include "model/HostStatus.h"

#include <nlohmann/json.hpp>

namespace oskeltra {

std::optional<HostStatus> HostStatus::decode(std::string_view body) {
    // The parser stops at a NUL and ignores what follows; valid JSON never holds a raw one.
    if (body.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;

    // Read in field order; the first missing or mistyped key rejects the whole body.
    auto boolean = [&](const char* key) -> std::optional<bool> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_boolean())
            return std::nullopt;
        return it->get<bool>();
    };
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };

    HostStatus status;
    auto online = boolean("online");
    if (!online)
        return std::nullopt;
    auto message = text("message");
    if (!message)
        return std::nullopt;
    auto pairing = text("pairing");
    if (!pairing)
        return std::nullopt;
    auto folder = text("folder");
    if (!folder)
        return std::nullopt;
    auto remote = boolean("remote");
    if (!remote)
        return std::nullopt;

    status.online = *online;
    status.message = std::move(*message);
    status.pairing = std::move(*pairing);
    status.folder = std::move(*folder);
    status.remote = *remote;
    return status;
}

} // namespace oskeltra
