#include "ui/PairingImage.h"

#include "tests/ui/QrDecoder.h"

#include <QPainter>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace oskeltra {
namespace {

// A scanner needs light around the symbol; the window's white backing gives it.
QImage onWhite(const QImage& code, int margin) {
    QImage page(code.width() + 2 * margin, code.height() + 2 * margin, QImage::Format_Grayscale8);
    page.fill(255);
    QPainter p(&page);
    p.drawImage(QPoint(margin, margin), code);
    return page;
}

struct Text {
    const char* name;
    std::string bytes;
};

const Text texts[] = {
    {"Ascii", "oskeltra://pair?host=192.0.2.7&port=8443&code=K7XQ-29FD-ZZ01"},
    {"ChineseAndEmoji", "配对码：张三的 Mac 📷✨ — 相册"},
    {"SingleByte", "x"},
    {"BinaryLikeBytes", std::string("a\0b\x7f\xc3\xa9", 6)},
    {"SeveralHundredBytes", std::string(300, 'Q') + "尾"},
};

void PrintTo(const Text& text, std::ostream* os) {
    *os << text.name;
}

class PairingImageText : public ::testing::TestWithParam<Text> {};

TEST_P(PairingImageText, DecodesBackToTheSameBytes) {
    const std::string& bytes = GetParam().bytes;
    const std::optional<QImage> image = pairingImage(bytes);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(test::decodeQrCodes(onWhite(*image, 4 * pairingModulePixels)),
              std::vector<std::string>{bytes});
}

TEST_P(PairingImageText, IsASquareOfWholeModulesInPureBlackAndWhite) {
    const std::optional<QImage> image = pairingImage(GetParam().bytes);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width(), image->height());
    EXPECT_EQ(image->width() % pairingModulePixels, 0);
    const int modules = image->width() / pairingModulePixels;
    EXPECT_GE(modules, 21); // version 1 is the smallest symbol
    EXPECT_EQ((modules - 17) % 4, 0);
    EXPECT_TRUE(test::onlyBlackAndWhite(*image));
    EXPECT_DOUBLE_EQ(image->deviceIndependentSize().width(), pairingNominalSide);
    EXPECT_DOUBLE_EQ(image->deviceIndependentSize().height(), pairingNominalSide);

    // Every 8 x 8 block is one module: one colour throughout.
    for (int my = 0; my < modules; ++my)
        for (int mx = 0; mx < modules; ++mx) {
            const int x = mx * pairingModulePixels;
            const int y = my * pairingModulePixels;
            const QRgb first = image->pixel(x, y);
            for (int dy = 0; dy < pairingModulePixels; ++dy)
                for (int dx = 0; dx < pairingModulePixels; ++dx)
                    ASSERT_EQ(image->pixel(x + dx, y + dy), first) << mx << "," << my;
        }
}

TEST_P(PairingImageText, SameTextGivesIdenticalPixels) {
    const std::optional<QImage> a = pairingImage(GetParam().bytes);
    const std::optional<QImage> b = pairingImage(GetParam().bytes);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

INSTANTIATE_TEST_SUITE_P(Texts, PairingImageText, ::testing::ValuesIn(texts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PairingImage, DarkModulesOnLight) {
    // The top-left finder pattern starts with a dark module in the corner, and the
    // module right inside its ring is light.
    const std::optional<QImage> image = pairingImage("polarity");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(image->pixel(pairingModulePixels + 1, pairingModulePixels + 1), qRgb(255, 255, 255));
}

TEST(PairingImage, EmptyTextsAndTextsTooLongForLevelMGiveNothing) {
    EXPECT_EQ(pairingImage(std::string()), std::nullopt);
    EXPECT_EQ(pairingImage(std::string(3000, 'a')), std::nullopt);
    EXPECT_EQ(pairingImage(std::string(2332, 'a')), std::nullopt);
    // The largest that fits at level M in 8-bit mode.
    EXPECT_TRUE(pairingImage(std::string(2331, 'a')).has_value());
}

// Both copies of the 15 format bits, unmasked, as read off the image; bit 0 first.
std::pair<int, int> formatWords(const QImage& image) {
    const int n = image.width() / pairingModulePixels;
    const auto dark = [&](int x, int y) {
        return image.pixel(x * pairingModulePixels, y * pairingModulePixels) == qRgb(0, 0, 0);
    };
    int first = 0;
    int second = 0;
    for (int i = 0; i < 15; ++i) {
        const int x = i < 8 ? 8 : i == 8 ? 7 : 14 - i;
        const int y = i < 6 ? i : i < 8 ? i + 1 : 8;
        first |= dark(x, y) << i;
        second |= (i < 8 ? dark(n - 1 - i, 8) : dark(8, n - 15 + i)) << i;
    }
    return {first ^ 0x5412, second ^ 0x5412};
}

bool isFormatCodeword(int word) {
    // A multiple of the BCH(15,5) generator x^10 + x^8 + x^5 + x^4 + x^2 + x + 1.
    for (int bit = 14; bit >= 10; --bit)
        if (word & (1 << bit))
            word ^= 0x537 << (bit - 10);
    return word == 0;
}

struct Capacity {
    std::size_t length;
    int version; // the smallest that holds this many bytes at level M
};

void PrintTo(const Capacity& c, std::ostream* os) {
    *os << c.length << " bytes";
}

class PairingImageCapacity : public ::testing::TestWithParam<Capacity> {};

// Digits only: an encoder that picked the numeric mode or a lower level would draw a
// smaller symbol than 8-bit bytes at level M need.
TEST_P(PairingImageCapacity, IsTheSmallestVersionAtLevelMInEightBitMode) {
    std::string text;
    for (std::size_t i = 0; i < GetParam().length; ++i)
        text += static_cast<char>('0' + i % 10);
    const std::optional<QImage> image = pairingImage(text);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width() / pairingModulePixels, 17 + 4 * GetParam().version);

    const auto [format, copy] = formatWords(*image);
    EXPECT_EQ(format, copy);
    EXPECT_TRUE(isFormatCodeword(format)) << format;
    EXPECT_EQ(format >> 13, 0) << "level M";
}

INSTANTIATE_TEST_SUITE_P(Versions, PairingImageCapacity,
                         ::testing::Values(Capacity{14, 1}, Capacity{15, 2}, Capacity{120, 7},
                                           Capacity{122, 7}, Capacity{123, 8}, Capacity{1000, 26},
                                           Capacity{2213, 39}, Capacity{2214, 40},
                                           Capacity{2331, 40}),
                         [](const auto& info) {
                             return "Version" + std::to_string(info.param.version) + "With" +
                                    std::to_string(info.param.length) + "Bytes";
                         });

TEST(PairingImage, DifferentTextsGiveDifferentCodes) {
    EXPECT_NE(*pairingImage("PAIR-1"), *pairingImage("PAIR-2"));
}

} // namespace
} // namespace oskeltra
