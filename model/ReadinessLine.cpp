#include "model/ReadinessLine.h"

#include "model/LibraryModel.h"
#include "platform/ChildProcess.h"
#include "platform/MainQueue.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace oskeltra {

std::optional<std::int64_t> decodeReadinessLine(std::string_view line) {
    // The parser stops at a NUL and ignores what follows; valid JSON never holds a raw one.
    if (line.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;

    // Every member must be an integer that fits a signed 64-bit integer; 1.0 is not one.
    for (const auto& [key, value] : json.items()) {
        if (value.is_number_unsigned()) {
            if (value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
        } else if (!value.is_number_integer()) {
            return std::nullopt;
        }
    }
    auto it = json.find("port");
    if (it == json.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    return it->get<std::int64_t>();
}

void readPort(std::shared_ptr<ByteSource> output, std::weak_ptr<LibraryModel> model,
              std::int32_t pid, std::shared_ptr<MainQueue> mainQueue) {
    std::string line;
    bool open = true;
    while (line.size() < readinessLineLimit) {
        std::uint8_t byte = 0;
        if (output->readByte(byte) != ByteSource::Read::Byte) {
            open = false;
            break;
        }
        if (byte == '\n')
            break;
        line.push_back(static_cast<char>(byte));
    }
    const auto port = decodeReadinessLine(line);
    mainQueue->post([model = std::move(model), port, pid] {
        if (auto strong = model.lock())
            strong->ready(port, pid);
    });
    // A host that logs to its standard output would block for ever on a full pipe.
    if (open)
        output->discardRest();
}

} // namespace oskeltra
