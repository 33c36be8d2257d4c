#pragma once

#include <string>

namespace oskeltra {

class SystemInfo;

// 64 upper-case hex digits: two random UUIDs with their hyphens removed.
std::string makeControlToken(SystemInfo& system);

} // namespace oskeltra
