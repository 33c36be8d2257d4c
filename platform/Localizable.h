#pragma once

// Marks a user-visible text so that lupdate extracts it: lupdate reads OSKELTRA_TEXT as
// QT_TRANSLATE_NOOP (scripts/update-translations). The Chinese text stays the source key and
// the context names the layer; a plain macro, so the model needs no Qt to mark its texts.
#define OSKELTRA_TEXT(context, text) text

// One translation context per layer; each is the first argument of OSKELTRA_TEXT there.
namespace oskeltra::textcontexts {

inline constexpr const char* model = "model";
inline constexpr const char* ui = "ui";
inline constexpr const char* app = "app";

} // namespace oskeltra::textcontexts
