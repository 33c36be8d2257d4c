/*
 * Checks an invite the user typed: acceptInvite() trims both ends, then tests the form of what is
 * left. Trimming decodes whole UTF-8 sequences, so a multi-byte separator is never cut in half. A
 * malformed sequence stops the trimming on its side and stays in the text, where the form check
 * rejects its non-ASCII bytes.
 */
#include "model/Invite.h"

#include <cstdint>

namespace oskeltra {

namespace {

constexpr std::size_t inviteLength = 75;

// Unicode separators (Zs, Zl, Zp), tab, LF, VT, FF, CR and NEL.
bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence at `at`; 0 length when malformed. Overlong forms
// count as malformed, or F0 80 80 8B would be read as a vertical tab and trimmed away.
std::size_t decodeAt(std::string_view s, std::size_t at, char32_t& out) {
    const auto b0 = static_cast<std::uint8_t>(s[at]);
    std::size_t length = b0 < 0x80           ? 1
                         : (b0 >> 5) == 0x6  ? 2
                         : (b0 >> 4) == 0xE  ? 3
                         : (b0 >> 3) == 0x1E ? 4
                                             : 0;
    if (length == 0 || at + length > s.size())
        return 0;
    // The mask strips the length prefix from the lead byte. For E3 80 80 it is 0x0F, leaving 3;
    // two continuation bytes of six zero bits make 0x3000, a separator.
    char32_t c = length == 1 ? b0 : b0 & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<std::uint8_t>(s[at + i]);
        if ((b >> 6) != 0x2)
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // Indexed by length, so entry 0 is never used. C0 A0 decodes to 0x20, below the 0x80 a
    // two-byte form needs, and is refused.
    constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < shortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    out = c;
    return length;
}

} // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        auto n = decodeAt(text, begin, c);
        if (n == 0 || !isWhitespaceOrNewline(c))
            break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        // Goes back over continuation bytes, at most to a four-byte sequence and never into what
        // the first loop trimmed.
        while (start > begin && (static_cast<std::uint8_t>(text[start]) >> 6) == 0x2 &&
               end - start < 4)
            --start;
        char32_t c = 0;
        auto n = decodeAt(text, start, c);
        // The sequence must end exactly at `end`: in 20 80 the space decodes with length 1, not 2,
        // so the stray byte stops the trimming.
        if (n != end - start || !isWhitespaceOrNewline(c))
            break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

bool isWellFormedInvite(std::string_view trimmed) {
    // Counts bytes, which equal characters here because each allowed character is ASCII.
    if (trimmed.size() != inviteLength)
        return false;
    for (char c : trimmed) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<std::string> acceptInvite(std::string_view typed) {
    auto trimmed = trimWhitespaceAndNewlines(typed);
    if (!isWellFormedInvite(trimmed))
        return std::nullopt;
    return trimmed;
}

} // namespace oskeltra
