#include "ui/QrCode.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace oskeltra {
namespace {

using Word = std::uint64_t;
constexpr int stride = QrCode::rowWords;
constexpr int maxCodewords = 3706; // version 40

// Level M: error correction codewords per block and the number of blocks, by version.
constexpr std::uint8_t ecPerBlock[41] = {0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22,
                                         24, 24, 28, 28, 26, 26, 26, 26, 28, 28, 28, 28, 28, 28,
                                         28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
constexpr std::uint8_t blockCount[41] = {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,
                                         9,  10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25,
                                         26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};

// Row and column coordinates of the alignment pattern centres, by version.
constexpr std::uint8_t alignmentCentres[41][7] = {
    {},
    {},
    {6, 18},
    {6, 22},
    {6, 26},
    {6, 30},
    {6, 34},
    {6, 22, 38},
    {6, 24, 42},
    {6, 26, 46},
    {6, 28, 50},
    {6, 30, 54},
    {6, 32, 58},
    {6, 34, 62},
    {6, 26, 46, 66},
    {6, 26, 48, 70},
    {6, 26, 50, 74},
    {6, 30, 54, 78},
    {6, 30, 56, 82},
    {6, 30, 58, 86},
    {6, 34, 62, 90},
    {6, 28, 50, 72, 94},
    {6, 26, 50, 74, 98},
    {6, 30, 54, 78, 102},
    {6, 28, 54, 80, 106},
    {6, 32, 58, 84, 110},
    {6, 30, 58, 86, 114},
    {6, 34, 62, 90, 118},
    {6, 26, 50, 74, 98, 122},
    {6, 30, 54, 78, 102, 126},
    {6, 26, 52, 78, 104, 130},
    {6, 30, 56, 82, 108, 134},
    {6, 34, 60, 86, 112, 138},
    {6, 30, 58, 86, 114, 142},
    {6, 34, 62, 90, 118, 146},
    {6, 30, 54, 78, 102, 126, 150},
    {6, 24, 50, 76, 102, 128, 154},
    {6, 28, 54, 80, 106, 132, 158},
    {6, 32, 58, 84, 110, 136, 162},
    {6, 26, 54, 82, 110, 138, 166},
    {6, 30, 58, 86, 114, 142, 170},
};

constexpr int alignmentCount(int version) {
    return version == 1 ? 0 : version / 7 + 2;
}

constexpr int sideOf(int version) {
    return 17 + 4 * version;
}

// Codewords the symbol has room for: every module that is not a function pattern, in bytes.
constexpr int codewordCount(int version) {
    const int side = sideOf(version);
    const int n = alignmentCount(version);
    // Finders with separators, both timing patterns, format information and the dark module.
    int function = 3 * 64 + 2 * (side - 16) + 31;
    if (n > 0)
        function += 25 * (n * n - 3) - 2 * 5 * (n - 2); // less what the timing patterns share
    if (version >= 7)
        function += 36;
    return (side * side - function) / 8;
}

constexpr int dataCodewordCount(int version) {
    return codewordCount(version) - ecPerBlock[version] * blockCount[version];
}

constexpr int byteCapacity(int version) {
    return (dataCodewordCount(version) * 8 - 4 - (version < 10 ? 8 : 16)) / 8;
}

static_assert(codewordCount(40) == maxCodewords);
static_assert(byteCapacity(40) == QrCode::maxBytes);

// GF(256) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1. Zero's logarithm is taken
// as 510, where exp holds zeros, so that products need no test for zero.
constexpr int zeroLog = 510;

struct Field {
    std::uint8_t exp[2 * zeroLog + 1] = {};
    std::uint16_t log[256] = {};
};

constexpr Field makeField() {
    Field field;
    int x = 1;
    for (int i = 0; i < 255; ++i) {
        field.exp[i] = static_cast<std::uint8_t>(x);
        field.exp[i + 255] = static_cast<std::uint8_t>(x);
        field.log[x] = static_cast<std::uint16_t>(i);
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11D;
    }
    field.log[0] = zeroLog;
    return field;
}

constexpr Field field = makeField();

std::uint8_t multiply(std::uint8_t a, std::uint8_t b) {
    return field.exp[field.log[a] + field.log[b]];
}

// The logarithms of the generator polynomial's coefficients for the given degree, highest
// power first, without its leading 1.
void generatorLogs(int degree, std::uint16_t* out) {
    std::uint8_t poly[31] = {1};
    for (int i = 0; i < degree; ++i) {
        // Multiply by (x + alpha^i).
        const std::uint8_t root = field.exp[i];
        for (int j = i + 1; j > 0; --j)
            poly[j] ^= multiply(poly[j - 1], root);
    }
    for (int j = 0; j < degree; ++j)
        out[j] = field.log[poly[j + 1]];
}

// The remainder of data * x^degree divided by the generator.
void remainder(const std::uint8_t* data, int length, const std::uint16_t* genLogs, int degree,
               std::uint8_t* out) {
    std::uint8_t r[30] = {};
    for (int i = 0; i < length; ++i) {
        const int factor = field.log[data[i] ^ r[0]];
        for (int j = 0; j + 1 < degree; ++j)
            r[j] = r[j + 1] ^ field.exp[genLogs[j] + factor];
        r[degree - 1] = field.exp[genLogs[degree - 1] + factor];
    }
    std::memcpy(out, r, static_cast<std::size_t>(degree));
}

// The remainder of value * x^bits divided by poly, appended to value.
constexpr int withBch(int value, int poly, int bits) {
    int r = value << bits;
    const int top = std::bit_width(static_cast<unsigned>(poly)) - 1;
    for (int bit = std::bit_width(static_cast<unsigned>(r)) - 1; bit >= top; --bit)
        if (r & (1 << bit))
            r ^= poly << (bit - top);
    return (value << bits) | r;
}

constexpr int formatBits(int mask) {
    // Level M is 00 in the two leading bits.
    return withBch(mask, 0x537, 10) ^ 0x5412;
}

constexpr int versionBits(int version) {
    return withBch(version, 0x1F25, 12);
}

static_assert(versionBits(7) == 0x07C94);

// i is the row, j the column.
constexpr bool maskInverts(int mask, int i, int j) {
    switch (mask) {
    case 0:
        return (i + j) % 2 == 0;
    case 1:
        return i % 2 == 0;
    case 2:
        return j % 3 == 0;
    case 3:
        return (i + j) % 3 == 0;
    case 4:
        return (i / 2 + j / 3) % 2 == 0;
    case 5:
        return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
        return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default:
        return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    }
}

// Each mask's pattern repeats every 12 rows and every 12 columns, so 12 lines per mask and
// direction cover any symbol.
struct MaskLines {
    Word rows[8][12][stride] = {};    // [mask][row % 12], bit = column
    Word columns[8][12][stride] = {}; // [mask][column % 12], bit = row
};

constexpr MaskLines makeMaskLines() {
    MaskLines lines;
    for (int mask = 0; mask < 8; ++mask)
        for (int r = 0; r < 12; ++r)
            for (int b = 0; b < 64 * stride; ++b) {
                const Word bit = Word{1} << (b % 64);
                if (maskInverts(mask, r, b))
                    lines.rows[mask][r][b / 64] |= bit;
                if (maskInverts(mask, b, r))
                    lines.columns[mask][r][b / 64] |= bit;
            }
    return lines;
}

constexpr MaskLines maskLines = makeMaskLines();

// The bits of the first `count` positions that fall in word k.
constexpr Word leadingBits(int count, int k) {
    const int inWord = count - 64 * k;
    if (inWord >= 64)
        return ~Word{0};
    if (inWord <= 0)
        return 0;
    return (Word{1} << inWord) - 1;
}

inline int ones(Word w) {
#ifdef __POPCNT__
    return std::popcount(w);
#else
    // Without the instruction the library call costs more than this.
    w -= (w >> 1) & 0x5555555555555555;
    w = (w & 0x3333333333333333) + ((w >> 2) & 0x3333333333333333);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((w * 0x0101010101010101) >> 56);
#endif
}

// Runs of five or more and finder-like patterns along the lines' perpendicular: given rows,
// it scores the columns, and the other way round. Every word holds 64 lines side by side.
template <int W> int runsAndFinders(const Word* lines, int side) {
    int windows = 0; // runs of 5 or more score 3 + (length - 5): their 5-windows plus 2 each
    int starts = 0;
    int finders = 0;
    Word light[QrCode::maxWidth];
    Word core[QrCode::maxWidth];
    for (int k = 0; k < W; ++k) {
        const Word valid = leadingBits(side, k);
        const auto line = [&](int i) { return lines[i * stride + k]; };
        Word previous = 0;
        for (int i = 0; i + 4 < side; ++i) {
            const Word a = line(i);
            const Word same =
                ~((a ^ line(i + 1)) | (a ^ line(i + 2)) | (a ^ line(i + 3)) | (a ^ line(i + 4))) &
                valid;
            windows += ones(same);
            starts += ones(same & ~previous);
            previous = same;
        }
        for (int i = 0; i + 3 < side; ++i)
            light[i] = ~(line(i) | line(i + 1) | line(i + 2) | line(i + 3)) & valid;
        for (int i = 0; i + 6 < side; ++i)
            core[i] = line(i) & ~line(i + 1) & line(i + 2) & line(i + 3) & line(i + 4) &
                      ~line(i + 5) & line(i + 6);
        // 1011101 with 0000 after or before it, inside the symbol: each such 11-module
        // stretch scores, so light on both sides scores twice.
        for (int i = 0; i + 10 < side; ++i) {
            const Word before = core[i] & light[i + 7];
            const Word after = light[i] & core[i + 4];
            if (before | after)
                finders += ones(before) + ones(after);
        }
    }
    return windows + 2 * starts + 40 * finders;
}

// 2 x 2 blocks of one colour and the balance of dark modules, from the rows.
template <int W> int blocksAndBalance(const Word* rows, int side) {
    int blocks = 0;
    int dark = 0;
    for (int i = 0; i < side; ++i) {
        const Word* a = rows + i * stride;
        const Word* b = a + stride;
        const bool last = i + 1 == side;
        for (int k = 0; k < W; ++k) {
            dark += ones(a[k]);
            if (last)
                continue;
            const Word aNext = k + 1 < W ? a[k + 1] : 0;
            const Word bNext = k + 1 < W ? b[k + 1] : 0;
            const Word across = ~(a[k] ^ ((a[k] >> 1) | (aNext << 63)));
            const Word down = ~(a[k] ^ b[k]);
            const Word downNext = ~(aNext ^ bNext);
            const Word downRight = (down >> 1) | (downNext << 63);
            blocks += ones(across & down & downRight & leadingBits(side - 1, k));
        }
    }
    const int total = side * side;
    const int steps = std::abs(20 * dark - 10 * total) / total; // whole 5 % steps from 50 %
    return 3 * blocks + 10 * steps;
}

template <int W> int penaltyOf(const Word* rows, const Word* columns, int side) {
    return runsAndFinders<W>(rows, side) + runsAndFinders<W>(columns, side) +
           blocksAndBalance<W>(rows, side);
}

int penaltyOf(const QrCode::Words& rows, const QrCode::Words& columns, int side) {
    switch ((side + 63) / 64) {
    case 1:
        return penaltyOf<1>(rows.data(), columns.data(), side);
    case 2:
        return penaltyOf<2>(rows.data(), columns.data(), side);
    default:
        return penaltyOf<3>(rows.data(), columns.data(), side);
    }
}

// Modules by row and by column together.
struct Grid {
    QrCode::Words rows{};
    QrCode::Words columns{};

    void set(int x, int y) { put(x, y, 1); }
    void put(int x, int y, Word bit) {
        rows[static_cast<std::size_t>(y * stride + x / 64)] |= bit << (x % 64);
        columns[static_cast<std::size_t>(x * stride + y / 64)] |= bit << (y % 64);
    }
    bool get(int x, int y) const {
        return (rows[static_cast<std::size_t>(y * stride + x / 64)] >> (x % 64)) & 1;
    }
};

// Function patterns (reserved, with their colours) and the data modules laid over them.
struct Layout {
    int side;
    Grid reserved;
    Grid dark;

    void put(int x, int y, bool isDark) {
        reserved.set(x, y);
        if (isDark)
            dark.set(x, y);
    }

    void finder(int left, int top) {
        // With its light separator, clipped at the symbol's edges.
        for (int dy = -1; dy <= 7; ++dy)
            for (int dx = -1; dx <= 7; ++dx) {
                const int x = left + dx;
                const int y = top + dy;
                if (x < 0 || y < 0 || x >= side || y >= side)
                    continue;
                const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
                put(x, y, ring != 2 && ring != 4);
            }
    }

    void alignment(int cx, int cy) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                put(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }
};

// Where bit i of the format information goes, in its two copies.
struct FormatPlace {
    int x[2][15];
    int y[2][15];
};

FormatPlace formatPlaces(int side) {
    FormatPlace place{};
    for (int i = 0; i < 15; ++i) {
        // Around the top-left finder: down column 8, then leftwards along row 8.
        if (i < 6) {
            place.x[0][i] = 8;
            place.y[0][i] = i;
        } else if (i < 8) {
            place.x[0][i] = 8;
            place.y[0][i] = i + 1;
        } else if (i == 8) {
            place.x[0][i] = 7;
            place.y[0][i] = 8;
        } else {
            place.x[0][i] = 14 - i;
            place.y[0][i] = 8;
        }
        // Below the top-right finder along row 8, then up from the bottom in column 8.
        if (i < 8) {
            place.x[1][i] = side - 1 - i;
            place.y[1][i] = 8;
        } else {
            place.x[1][i] = 8;
            place.y[1][i] = side - 15 + i;
        }
    }
    return place;
}

void layFunctionPatterns(Layout& layout, int version, const FormatPlace& format) {
    const int side = layout.side;
    layout.finder(0, 0);
    layout.finder(side - 7, 0);
    layout.finder(0, side - 7);
    for (int i = 8; i < side - 8; ++i) {
        layout.put(i, 6, i % 2 == 0);
        layout.put(6, i, i % 2 == 0);
    }
    const int n = alignmentCount(version);
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            // The three corners taken by finders have none.
            if ((a == 0 && b == 0) || (a == 0 && b == n - 1) || (a == n - 1 && b == 0))
                continue;
            layout.alignment(alignmentCentres[version][a], alignmentCentres[version][b]);
        }
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < 15; ++i)
            layout.put(format.x[copy][i], format.y[copy][i], false); // filled in per mask
    layout.put(8, side - 8, true);
    if (version >= 7) {
        const int bits = versionBits(version);
        for (int i = 0; i < 18; ++i) {
            const bool isDark = (bits >> i) & 1;
            const int a = side - 11 + i % 3;
            const int b = i / 3;
            layout.put(a, b, isDark);
            layout.put(b, a, isDark);
        }
    }
}

// The data codewords of one 8-bit segment, with terminator and padding.
int dataCodewords(std::span<const unsigned char> bytes, int version, std::uint8_t* out) {
    const int capacity = dataCodewordCount(version);
    int length = 0;
    std::uint32_t pending = 0; // bits not yet written, most significant first
    int pendingBits = 0;
    const auto write = [&](std::uint32_t value, int bits) {
        pending = (pending << bits) | value;
        pendingBits += bits;
        while (pendingBits >= 8) {
            pendingBits -= 8;
            out[length++] = static_cast<std::uint8_t>(pending >> pendingBits);
        }
        pending &= (1u << pendingBits) - 1;
    };
    write(0b0100, 4);
    write(static_cast<std::uint32_t>(bytes.size()), version < 10 ? 8 : 16);
    for (const unsigned char byte : bytes)
        write(byte, 8);
    // The header leaves the data 4 bits off a codeword boundary and the capacity is whole
    // codewords, so a 4-bit terminator always fits and realigns.
    write(0, 4);
    for (bool first = true; length < capacity; first = !first)
        out[length++] = first ? 0xEC : 0x11;
    return length;
}

// Data and error correction codewords in the order they are placed.
int interleavedCodewords(std::span<const unsigned char> bytes, int version, std::uint8_t* out) {
    std::uint8_t data[maxCodewords];
    const int dataLength = dataCodewords(bytes, version, data);
    const int total = codewordCount(version);
    const int blocks = blockCount[version];
    const int ec = ecPerBlock[version];
    const int shortBlocks = blocks - total % blocks;
    const int shortData = total / blocks - ec;

    std::uint16_t gen[30];
    generatorLogs(ec, gen);
    std::uint8_t ecc[49 * 30];
    int start = 0;
    for (int b = 0; b < blocks; ++b) {
        const int length = shortData + (b < shortBlocks ? 0 : 1);
        remainder(data + start, length, gen, ec, ecc + b * ec);
        start += length;
    }
    int n = 0;
    for (int i = 0; i <= shortData; ++i) {
        int offset = 0;
        for (int b = 0; b < blocks; ++b) {
            const int length = shortData + (b < shortBlocks ? 0 : 1);
            if (i < length)
                out[n++] = data[offset + i];
            offset += length;
        }
    }
    for (int i = 0; i < ec; ++i)
        for (int b = 0; b < blocks; ++b)
            out[n++] = ecc[b * ec + i];
    return n == total && start == dataLength ? n : -1;
}

// Up and down two-module columns from the bottom-right, skipping the vertical timing
// pattern's column and every function module. A zero byte must follow the codewords: the
// remainder bits (fewer than 8) stay light. Only the rows are written.
void placeCodewords(Layout& layout, const std::uint8_t* codewords) {
    const int side = layout.side;
    int bit = 0;
    bool upward = true;
    for (int right = side - 1; right >= 1; right -= 2) {
        if (right == 6)
            right = 5;
        for (int step = 0; step < side; ++step) {
            const int y = upward ? side - 1 - step : step;
            const Word* reserved = layout.reserved.rows.data() + y * stride;
            Word* dark = layout.dark.rows.data() + y * stride;
            for (int x = right; x >= right - 1; --x) {
                if ((reserved[x / 64] >> (x % 64)) & 1)
                    continue;
                // Without a branch on the bit, which no predictor guesses.
                dark[x / 64] |= Word{(codewords[bit / 8] >> (7 - bit % 8)) & 1u} << (x % 64);
                ++bit;
            }
        }
        upward = !upward;
    }
}

// In place: bit j of word i trades with bit i of word j.
void transpose64(Word* block) {
    Word low = 0x00000000FFFFFFFF;
    for (int j = 32; j != 0; j >>= 1, low ^= low << j)
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const Word t = ((block[k] >> j) ^ block[k | j]) & low;
            block[k] ^= t << j;
            block[k | j] ^= t;
        }
}

// The columns of a grid from its rows.
void fillColumns(Grid& grid, int side) {
    const int words = (side + 63) / 64;
    Word block[64];
    for (int a = 0; a < words; ++a)       // 64 rows at a time
        for (int b = 0; b < words; ++b) { // 64 columns at a time
            for (int i = 0; i < 64; ++i) {
                const int y = 64 * a + i;
                block[i] = y < side ? grid.rows[static_cast<std::size_t>(y * stride + b)] : 0;
            }
            transpose64(block);
            for (int i = 0; i < 64 && 64 * b + i < side; ++i)
                grid.columns[static_cast<std::size_t>((64 * b + i) * stride + a)] = block[i];
        }
}

} // namespace

std::optional<QrCode> QrCode::encode(std::span<const unsigned char> bytes) {
    return search(bytes, 0, 7);
}

std::optional<QrCode> QrCode::encode(std::span<const unsigned char> bytes, int mask) {
    if (mask < 0 || mask > 7)
        return std::nullopt;
    return search(bytes, mask, mask);
}

int QrCode::penalty() const {
    return penaltyOf(rows, columns, side);
}

std::optional<QrCode> QrCode::search(std::span<const unsigned char> bytes, int firstMask,
                                     int lastMask) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(maxBytes))
        return std::nullopt;
    int version = 1;
    while (byteCapacity(version) < static_cast<int>(bytes.size()))
        ++version;

    Layout layout{sideOf(version), {}, {}};
    const int side = layout.side;
    const FormatPlace format = formatPlaces(side);
    layFunctionPatterns(layout, version, format);
    std::uint8_t codewords[maxCodewords + 1];
    const int count = interleavedCodewords(bytes, version, codewords);
    if (count < 0)
        return std::nullopt;
    codewords[count] = 0;
    placeCodewords(layout, codewords);
    fillColumns(layout.dark, side);

    const int words = (side + 63) / 64;
    // Where a mask may flip: data modules inside the symbol.
    Grid open;
    for (int i = 0; i < side; ++i)
        for (int k = 0; k < words; ++k) {
            const std::size_t at = static_cast<std::size_t>(i * stride + k);
            const Word inside = leadingBits(side, k);
            open.rows[at] = ~layout.reserved.rows[at] & inside;
            open.columns[at] = ~layout.reserved.columns[at] & inside;
        }

    Grid candidates[2];
    int best = -1;
    int bestMask = 0;
    int bestPenalty = 0;
    for (int mask = firstMask; mask <= lastMask; ++mask) {
        const int next = best == 0 ? 1 : 0;
        Grid& code = candidates[next];
        for (int i = 0; i < side; ++i)
            for (int k = 0; k < words; ++k) {
                const std::size_t at = static_cast<std::size_t>(i * stride + k);
                code.rows[at] =
                    layout.dark.rows[at] ^ (maskLines.rows[mask][i % 12][k] & open.rows[at]);
                code.columns[at] = layout.dark.columns[at] ^
                                   (maskLines.columns[mask][i % 12][k] & open.columns[at]);
            }
        // Its format information is part of what the penalty scores.
        const int bits = formatBits(mask);
        for (int copy = 0; copy < 2; ++copy)
            for (int i = 0; i < 15; ++i)
                code.put(format.x[copy][i], format.y[copy][i], (bits >> i) & 1);
        const int score = penaltyOf(code.rows, code.columns, side);
        if (best < 0 || score < bestPenalty) {
            best = next;
            bestMask = mask;
            bestPenalty = score;
        }
    }
    QrCode chosen;
    chosen.side = side;
    chosen.symbolVersion = version;
    chosen.maskNumber = bestMask;
    chosen.rows = candidates[best].rows;
    chosen.columns = candidates[best].columns;
    return chosen;
}

} // namespace oskeltra
