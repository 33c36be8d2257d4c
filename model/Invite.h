#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oskeltra {

// Removes Unicode separators, tab, LF, VT, FF, CR and NEL from both ends of UTF-8 text.
std::string trimWhitespaceAndNewlines(std::string_view text);

// The invite's form: exactly 75 of A-Z, a-z, 0-9, '_' and '-'.
bool isWellFormedInvite(std::string_view trimmed);

// The trimmed invite when it has the right form.
std::optional<std::string> acceptInvite(std::string_view typed);

} // namespace oskeltra
