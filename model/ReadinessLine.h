#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace oskeltra {

class ByteSource;
class LibraryModel;
class MainQueue;

inline constexpr std::size_t readinessLineLimit = 512;

// The port of a readiness line: a JSON object whose values are all signed 64-bit
// integers, holding "port". No range check.
std::optional<std::int64_t> decodeReadinessLine(std::string_view line);

// Reads the first line of the host's output one byte at a time (up to a line feed,
// 512 bytes, end of file or a failed read), then posts `ready` to the main queue. After
// that it discards whatever else comes, up to the end. Never closes the output. Runs off
// the main thread.
void readPort(std::shared_ptr<ByteSource> output, std::weak_ptr<LibraryModel> model,
              std::int32_t pid, std::shared_ptr<MainQueue> mainQueue);

} // namespace oskeltra
