/*
 * Checks QrCode against two yardsticks: libqrencode for the modules and a plain module-by-module
 * count for the mask penalty. The mask number is read from the reference symbol's format bits and
 * forced on QrCode::encode, so both symbols can be compared even where the two mask searches would
 * choose differently. The penalty tests force each of the eight masks, then expect the unforced
 * search to land on the lowest score. The remaining tests cover the packed rows and the limits on
 * length and mask. Random inputs use fixed seeds, so a failure can be repeated.
 */
#include "ui/QrCode.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <qrencode.h>
#include <random>
#include <vector>

namespace oskeltra {
namespace {

using Bytes = std::vector<unsigned char>;

// Random bytes that always include a zero byte and a high byte.
Bytes randomBytes(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(length);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(byte(random));
    // Needs a length of at least 1. A single byte stays 0x00, since the high byte would otherwise
    // overwrite it.
    bytes[0] = 0x00;
    if (length > 1)
        bytes[length - 1] = 0xFF;
    return bytes;
}

// libqrencode's symbol for the same bytes: one 8-bit segment, level M, smallest version.
struct Reference {
    int version = 0;
    int width = 0;
    std::vector<bool> modules;
    // Row by row from the top left, with no bounds check: x and y must both lie in 0 to width - 1.
    bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y * width + x)]; }
};

std::optional<Reference> libqrencode(const Bytes& bytes) {
    // Version 0 asks the library for the smallest version that fits; the deleter frees the symbol
    // on both ways out.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), bytes.data(), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return std::nullopt;
    Reference reference{code->version, code->width, {}};
    for (int i = 0; i < code->width * code->width; ++i)
        reference.modules.push_back(code->data[i] & 1); // bit 0 is dark
    return reference;
}

// Both copies of the 15 format bits, unmasked, as read off a symbol; bit 0 first.
std::pair<int, int> formatWords(const Reference& code) {
    const int n = code.width;
    int first = 0;
    int second = 0;
    for (int i = 0; i < 15; ++i) {
        // The first copy runs down column 8 and then left along row 8, stepping over the timing
        // pattern at index 6: bit 5 is at (8,5), bit 6 at (8,7), bit 8 at (7,8), bit 9 at (5,8).
        const int x = i < 8 ? 8 : i == 8 ? 7 : 14 - i;
        const int y = i < 6 ? i : i < 8 ? i + 1 : 8;
        first |= code.dark(x, y) << i;
        // The second copy is split between two corners. With n = 21, bits 0 to 7 go from (20,8)
        // left to (13,8), and bits 8 to 14 from (8,14) down to (8,20).
        second |= (i < 8 ? code.dark(n - 1 - i, 8) : code.dark(8, n - 15 + i)) << i;
    }
    return {first ^ 0x5412, second ^ 0x5412};
}

// Long division in binary: each set bit from 14 down to 10 is cleared by the shifted generator,
// leaving the remainder in the low ten bits. Level M with mask 1 gives 0x537, the generator
// itself, which divides to 0.
bool isFormatCodeword(int word) {
    // A multiple of the BCH(15,5) generator x^10 + x^8 + x^5 + x^4 + x^2 + x + 1.
    for (int bit = 14; bit >= 10; --bit)
        if (word & (1 << bit))
            word ^= 0x537 << (bit - 10);
    return word == 0;
}

struct OracleCase {
    std::size_t length;
    int version; // the smallest at level M
};

void PrintTo(const OracleCase& c, std::ostream* os) {
    *os << c.length << " bytes";
}

class MatchesLibqrencode : public ::testing::TestWithParam<OracleCase> {};

TEST_P(MatchesLibqrencode, InVersionAndInEveryModuleUnderItsMask) {
    const Bytes bytes = randomBytes(GetParam().length, static_cast<unsigned>(GetParam().length));
    const std::optional<Reference> theirs = libqrencode(bytes);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(theirs->version, GetParam().version);

    const auto [format, copy] = formatWords(*theirs);
    ASSERT_EQ(format, copy);
    ASSERT_TRUE(isFormatCodeword(format)) << format;
    ASSERT_EQ(format >> 13, 0) << "level M";
    // Once unmasked, the word holds the level in bits 14 and 13 (00 is M), the mask in bits 12 to
    // 10 and the check bits below.
    const int mask = (format >> 10) & 7;

    const std::optional<QrCode> ours = QrCode::encode(bytes, mask);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(ours->version(), GetParam().version);
    EXPECT_EQ(ours->mask(), mask);
    // Must stop the test on a mismatch, because the loops below read both symbols with the same
    // coordinates.
    ASSERT_EQ(ours->width(), theirs->width);
    int differing = 0;
    for (int y = 0; y < theirs->width; ++y)
        for (int x = 0; x < theirs->width; ++x)
            differing += ours->dark(x, y) != theirs->dark(x, y);
    EXPECT_EQ(differing, 0);

    // The mask search picks its own mask but never another version.
    const std::optional<QrCode> searched = QrCode::encode(bytes);
    ASSERT_TRUE(searched.has_value());
    EXPECT_EQ(searched->version(), GetParam().version);
}

// Every version at its full 8-bit capacity, and one byte past the previous capacity, so
// each block structure, the version information from 7, the 16-bit count from 10 and the
// alignment grids of every size are all met.
constexpr int capacityM[41] = {0,    14,   26,   42,   62,   84,   106,  122,  152,  180,  213,
                               251,  287,  331,  362,  412,  450,  504,  560,  624,  666,  711,
                               779,  857,  911,  997,  1059, 1125, 1190, 1264, 1370, 1452, 1538,
                               1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331};

std::vector<OracleCase> everyVersion() {
    std::vector<OracleCase> cases;
    for (int version = 1; version <= 40; ++version) {
        // The 0 at the head of the table lets version 1 start at one byte. Version 1 gives lengths
        // 1 and 14, version 2 gives 15 and 26.
        cases.push_back(OracleCase{static_cast<std::size_t>(capacityM[version - 1] + 1), version});
        cases.push_back(OracleCase{static_cast<std::size_t>(capacityM[version]), version});
    }
    // A few lengths inside the range, where the padding words differ.
    cases.push_back(OracleCase{120, 7});
    cases.push_back(OracleCase{1000, 26});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Versions, MatchesLibqrencode, ::testing::ValuesIn(everyVersion()),
                         [](const auto& info) {
                             // GoogleTest requires unique names within a suite, so a length added
                             // to everyVersion() must not repeat one already there.
                             return "Version" + std::to_string(info.param.version) + "With" +
                                    std::to_string(info.param.length) + "Bytes";
                         });

// The mask penalty counted the plain way, one module at a time.
struct Score {
    int runs = 0;
    int blocks = 0;
    int finders = 0;
    int balance = 0;
    int total() const { return runs + blocks + finders + balance; }
};

// Adds up the four penalty rules straight from dark(), going over the rows and then the columns
// for runs and finder-like patterns. It shares no counting with penalty(), so agreement between
// them means something.
Score plainPenalty(const QrCode& code) {
    const int n = code.width();
    const auto at = [&](bool across, int line, int i) {
        return across ? code.dark(i, line) : code.dark(line, i);
    };
    Score score;
    const bool finderLike[2][11] = {{1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0},
                                    {0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1}};
    for (const bool across : {true, false})
        for (int line = 0; line < n; ++line) {
            int run = 1;
            // Goes one step past the end so that a run touching the edge is closed and scored too;
            // testing i < n first keeps at() inside the symbol.
            for (int i = 1; i <= n; ++i) {
                if (i < n && at(across, line, i) == at(across, line, i - 1)) {
                    ++run;
                    continue;
                }
                // A run of 5 scores 3 and each further module adds 1, so a run of 7 scores 5.
                if (run >= 5)
                    score.runs += 3 + (run - 5);
                run = 1;
            }
            // Windows stay inside the symbol, so the light margin around it never completes a
            // pattern. A finder shape with four light modules on both sides matches both patterns,
            // at different starts, and scores 80.
            for (int start = 0; start + 11 <= n; ++start)
                for (const auto& pattern : finderLike) {
                    bool match = true;
                    for (int i = 0; i < 11; ++i)
                        match = match && at(across, line, start + i) == pattern[i];
                    if (match)
                        score.finders += 40;
                }
        }
    int dark = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            dark += code.dark(x, y);
            // Blocks may overlap: a 3 x 3 area of one colour holds four of them and scores 12.
            if (x + 1 < n && y + 1 < n && code.dark(x, y) == code.dark(x + 1, y) &&
                code.dark(x, y) == code.dark(x, y + 1) &&
                code.dark(x, y) == code.dark(x + 1, y + 1))
                score.blocks += 3;
        }
    const double percent = 100.0 * dark / (n * n);
    // Ten points for each full 5 percent away from half: 43 percent dark is 7 away, one full step,
    // so 10.
    score.balance = 10 * static_cast<int>(std::floor(std::abs(percent - 50) / 5));
    return score;
}

TEST(QrCodePenalty, EqualsThePlainCountForEveryMaskAndTheLowestWins) {
    Score seen; // each rule must have scored somewhere, or the comparison proves little
    // One, two and three words per row, with some of each word's edges; runs of equal bytes
    // leave the masks' own share of dark modules, far from half.
    std::vector<Bytes> inputs;
    for (const std::size_t length : {1u, 30u, 120u, 240u, 400u, 1300u, 2331u}) {
        inputs.push_back(randomBytes(length, 7 + static_cast<unsigned>(length)));
        inputs.push_back(Bytes(length, 0x00));
        inputs.push_back(Bytes(length, 0xFF));
    }
    for (const Bytes& bytes : inputs) {
        const std::size_t length = bytes.size();
        int lowest = 0;
        int lowestMask = -1;
        for (int mask = 0; mask < 8; ++mask) {
            const std::optional<QrCode> code = QrCode::encode(bytes, mask);
            ASSERT_TRUE(code.has_value());
            const Score plain = plainPenalty(*code);
            EXPECT_EQ(code->penalty(), plain.total()) << length << " bytes, mask " << mask;
            // The strict comparison keeps the earlier mask when scores are equal, matching the tie
            // rule tested below.
            if (lowestMask < 0 || plain.total() < lowest) {
                lowest = plain.total();
                lowestMask = mask;
            }
            seen.runs += plain.runs;
            seen.blocks += plain.blocks;
            seen.finders += plain.finders;
            seen.balance += plain.balance;
        }
        const std::optional<QrCode> chosen = QrCode::encode(bytes);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->mask(), lowestMask) << length << " bytes";
        // Compares the drawn modules as well, so a search that reports the right mask but leaves
        // another one applied would fail.
        const std::optional<QrCode> forced = QrCode::encode(bytes, lowestMask);
        for (int y = 0; y < chosen->width(); ++y)
            for (int x = 0; x < chosen->width(); ++x)
                ASSERT_EQ(chosen->dark(x, y), forced->dark(x, y)) << x << "," << y;
    }
    EXPECT_GT(seen.runs, 0);
    EXPECT_GT(seen.blocks, 0);
    EXPECT_GT(seen.finders, 0);
    EXPECT_GT(seen.balance, 0);
}

TEST(QrCodePenalty, TiesGoToTheLowestMask) {
    // Short inputs give small symbols, where equal scores are likeliest.
    int ties = 0;
    for (unsigned seed = 0; seed < 400; ++seed) {
        // Lengths run from 1 to 14 bytes, all within version 1.
        const Bytes bytes = randomBytes(1 + seed % 14, seed);
        std::vector<int> scores;
        for (int mask = 0; mask < 8; ++mask)
            scores.push_back(plainPenalty(*QrCode::encode(bytes, mask)).total());
        // min_element returns the first of equal scores, so its index is the lowest tied mask.
        const auto lowest = std::min_element(scores.begin(), scores.end());
        if (std::count(scores.begin(), scores.end(), *lowest) > 1)
            ++ties;
        EXPECT_EQ(QrCode::encode(bytes)->mask(), lowest - scores.begin()) << "seed " << seed;
    }
    EXPECT_GT(ties, 0) << "no tie among the inputs; the rule went untested";
}

TEST(QrCodeRows, AgreeWithTheModulesAndAreLightPastTheWidth) {
    // These give versions 1, 15 and 38, which are 21, 77 and 169 modules wide and so end in the
    // first, second and third word of a row.
    for (const std::size_t length : {10u, 400u, 2000u}) {
        const std::optional<QrCode> code = QrCode::encode(randomBytes(length, 3));
        ASSERT_TRUE(code.has_value());
        for (int y = 0; y < code->width(); ++y) {
            const auto row = code->row(y);
            for (int x = 0; x < 64 * QrCode::rowWords; ++x) {
                // Module x sits in word x / 64 at bit x % 64, lowest bit first. At width 77, x =
                // 77 is bit 13 of word 1 and the first that must be light.
                const bool bit = (row[static_cast<std::size_t>(x / 64)] >> (x % 64)) & 1;
                // The width test comes first so that dark() is not asked about columns outside the
                // symbol.
                ASSERT_EQ(bit, x < code->width() && code->dark(x, y)) << x << "," << y;
            }
        }
    }
}

TEST(QrCodeLimits, NothingWhenEmptyOrTooLongOrWithoutAMask) {
    EXPECT_FALSE(QrCode::encode(Bytes{}).has_value());
    EXPECT_FALSE(QrCode::encode(Bytes{}, 0).has_value());

    const std::optional<QrCode> largest = QrCode::encode(Bytes(QrCode::maxBytes, 'a'));
    ASSERT_TRUE(largest.has_value());
    EXPECT_EQ(largest->version(), 40);
    EXPECT_EQ(largest->width(), QrCode::maxWidth);
    EXPECT_FALSE(QrCode::encode(Bytes(QrCode::maxBytes + 1, 'a')).has_value());
    EXPECT_FALSE(QrCode::encode(Bytes(QrCode::maxBytes + 1, 'a'), 0).has_value());

    const Bytes some = randomBytes(20, 1);
    // Masks run from 0 to 7. An explicit -1 is refused, not taken as a request to search.
    EXPECT_FALSE(QrCode::encode(some, -1).has_value());
    EXPECT_FALSE(QrCode::encode(some, 8).has_value());
    for (int mask = 0; mask < 8; ++mask)
        EXPECT_EQ(QrCode::encode(some, mask)->mask(), mask);
}

} // namespace
} // namespace oskeltra
