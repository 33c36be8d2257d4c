/*
 * Three string helpers that share no state: one spells kernel randomness as text, one escapes text
 * for a URI, and one compares two strings without stopping at the first difference.
 */
#include "TextCoding.h"

#include <cerrno>
#include <cstdint>
#include <string.h>
#include <sys/random.h>
#include <vector>

namespace oskeltra {

std::optional<std::string> randomBase32(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t filled = 0;
    while (filled < raw.size()) {
        // The call may be interrupted or return fewer bytes than asked, so each round continues
        // after what is already filled.
        const ssize_t got = getrandom(raw.data() + filled, raw.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string code;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char byte : raw) {
        // Old bits are never cleared: at most 4 wait when a byte arrives, and the 0x1F mask hides
        // those already used.
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            code += alphabet[(buffer >> (bits - 5)) & 0x1F];
            bits -= 5;
        }
    }
    // Left-over bits are padded with zeros on the right: a lone 0xFF gives 31, '7', then 111
    // becomes 11100, 28, '4'.
    if (bits > 0)
        code += alphabet[(buffer << (5 - bits)) & 0x1F];
    explicit_bzero(raw.data(), raw.size());
    return code;
}

std::string percentEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

bool sameSecret(std::string_view given, std::string_view expected) {
    // A length mismatch sets a bit that no later step can clear, so padding a short value with
    // zeros below cannot produce a match.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= a ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0;
}

} // namespace oskeltra
