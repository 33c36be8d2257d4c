#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace oskeltra {

// A QR Code symbol (ISO/IEC 18004) at error correction level M carrying bytes as one
// 8-bit segment, in the smallest version that holds them.
class QrCode {
public:
    static constexpr int maxBytes = 2331; // version 40, level M, 8-bit mode
    static constexpr int maxWidth = 177;
    static constexpr int rowWords = 3; // 64-bit words per row of modules

    // With the mask of the lowest penalty, the lowest mask number among equals.
    // Nothing when bytes are empty or more than maxBytes.
    static std::optional<QrCode> encode(std::span<const unsigned char> bytes);
    // With the given mask (0 to 7) instead of the best; nothing for any other number.
    static std::optional<QrCode> encode(std::span<const unsigned char> bytes, int mask);

    int version() const { return symbolVersion; }
    int width() const { return side; }
    int mask() const { return maskNumber; }
    bool dark(int x, int y) const {
        return (rows[static_cast<std::size_t>(y * rowWords + x / 64)] >> (x % 64)) & 1;
    }
    // Module x of row y is bit x % 64 of word x / 64; bits past the width are zero.
    std::span<const std::uint64_t, rowWords> row(int y) const {
        return std::span<const std::uint64_t, rowWords>(
            rows.data() + static_cast<std::size_t>(y) * rowWords, rowWords);
    }
    // The mask penalty of the symbol as it stands, format information included.
    int penalty() const;

    using Words = std::array<std::uint64_t, maxWidth * rowWords>;

private:
    QrCode() = default;
    static std::optional<QrCode> search(std::span<const unsigned char> bytes, int firstMask,
                                        int lastMask);

    int side = 0;
    int symbolVersion = 0;
    int maskNumber = 0;
    Words rows{};
    Words columns{}; // the transpose of rows: word x * rowWords + y / 64, bit y % 64
};

} // namespace oskeltra
