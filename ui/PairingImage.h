#pragma once

#include <QImage>
#include <cstddef>
#include <optional>
#include <string>

namespace oskeltra {

inline constexpr int pairingModulePixels = 8;
inline constexpr int pairingNominalSide = 192;
// The most a version 40 symbol holds at level M in 8-bit mode.
inline constexpr std::size_t pairingMaxBytes = 2331;

// The pairing text as a QR code at level M: its exact UTF-8 bytes, each module 8 x 8
// pure black or white pixels, no quiet zone, nominally 192 x 192 logical pixels (by its
// device pixel ratio). Nothing when the text does not fit a symbol or encoding fails.
std::optional<QImage> pairingImage(const std::string& text);

} // namespace oskeltra
