#pragma once

#include "platform/ChildProcess.h"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace oskeltra::test {

using namespace std::chrono_literals;

// Everything up to the end of the output; nullopt when the read failed or the limit passed
// (the blocked reader is then left to finish on its own thread).
std::optional<std::string> readUntilEnd(std::shared_ptr<ByteSource> source,
                                        std::chrono::milliseconds limit = 10s);
// One line without its line feed; nullopt on end, failure or when the limit passed.
std::optional<std::string> readLine(std::shared_ptr<ByteSource> source,
                                    std::chrono::milliseconds limit = 10s);

// The descriptors open in a process, from /proc.
std::set<int> openDescriptors(const std::string& pid = "self");
std::string linkTarget(const std::string& path);

} // namespace oskeltra::test
