#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace oskeltra {

// `bytes` random bytes from getrandom(2) in RFC 4648 base32 without padding; nothing when
// the kernel gives no randomness.
std::optional<std::string> randomBase32(std::size_t bytes);

// Percent-encodes everything but the URI's unreserved characters, byte by byte.
std::string percentEncode(std::string_view text);

// Compares a credential in time that depends only on the expected length, so a caller
// learns neither a matching prefix nor the length by timing.
bool sameSecret(std::string_view given, std::string_view expected);

} // namespace oskeltra
