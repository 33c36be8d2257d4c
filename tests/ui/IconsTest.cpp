#include "ui/Icons.h"

#include "ui/Theme.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>
#include <ostream>

namespace oskeltra {
namespace {

const Symbol allSymbols[] = {Symbol::PhotoOnRectangleAngled, Symbol::CircleFill,
                             Symbol::CircleDotted, Symbol::CheckmarkCircle, Symbol::Qrcode};

struct Ink {
    int painted = 0; // pixels with any coverage
    int solid = 0;   // fully covered pixels
    bool onlyColour = true;
};

Ink inkOf(const QImage& image, const QColor& colour) {
    Ink ink;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb px = argb.pixel(x, y);
            if (qAlpha(px) == 0)
                continue;
            ++ink.painted;
            if (qAlpha(px) == 255) {
                ++ink.solid;
                if (QColor(px).rgb() != colour.rgb())
                    ink.onlyColour = false;
            }
        }
    return ink;
}

class SymbolDrawing : public ::testing::TestWithParam<Symbol> {};

TEST_P(SymbolDrawing, PaintsInItsColourAtEveryPixelRatio) {
    const QColor colour = theme::green();
    const QIcon icon = symbolIcon(GetParam(), colour, QFont::Normal);
    const QSize logical = symbolSize(GetParam(), 24);
    for (const double ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const QPixmap pm = icon.pixmap(logical, ratio);
        // Drawn at the device resolution, not scaled up from a small bitmap.
        EXPECT_EQ(pm.size(), (QSizeF(logical) * ratio).toSize());
        EXPECT_DOUBLE_EQ(pm.devicePixelRatio(), ratio);
        const Ink ink = inkOf(pm.toImage(), colour);
        EXPECT_TRUE(ink.onlyColour);
        EXPECT_GT(ink.painted, pm.width() * pm.height() / 25);
        EXPECT_LT(ink.painted, pm.width() * pm.height());
        // The same drawing as one made at that size outright: painted, not scaled.
        QImage direct = icon.pixmap((QSizeF(logical) * ratio).toSize(), 1.0).toImage();
        direct.setDevicePixelRatio(ratio);
        EXPECT_EQ(pm.toImage(), direct);
    }
}

const char* symbolName(Symbol symbol) {
    switch (symbol) {
    case Symbol::PhotoOnRectangleAngled:
        return "PhotoOnRectangleAngled";
    case Symbol::CircleFill:
        return "CircleFill";
    case Symbol::CircleDotted:
        return "CircleDotted";
    case Symbol::CheckmarkCircle:
        return "CheckmarkCircle";
    case Symbol::Qrcode:
        return "Qrcode";
    }
    return "?";
}

} // namespace

void PrintTo(Symbol symbol, std::ostream* os) {
    *os << symbolName(symbol);
}

namespace {

INSTANTIATE_TEST_SUITE_P(All, SymbolDrawing, ::testing::ValuesIn(allSymbols),
                         [](const auto& info) { return std::string(symbolName(info.param)); });

TEST(Symbols, StrokesFollowTheTextWeight) {
    const QSize size(96, 96);
    for (Symbol s : {Symbol::PhotoOnRectangleAngled, Symbol::CircleDotted, Symbol::CheckmarkCircle,
                     Symbol::Qrcode}) {
        SCOPED_TRACE(symbolName(s));
        const auto cover = [&](QFont::Weight weight) {
            return inkOf(symbolIcon(s, Qt::black, weight).pixmap(size).toImage(), Qt::black)
                .painted;
        };
        EXPECT_LT(cover(QFont::Light), cover(QFont::Normal));
        EXPECT_LT(cover(QFont::Normal), cover(QFont::Bold));
    }
}

TEST(Symbols, AreDistinctDrawings) {
    std::vector<QImage> drawn;
    for (Symbol s : allSymbols)
        drawn.push_back(symbolIcon(s, Qt::black).pixmap(QSize(48, 48)).toImage());
    for (std::size_t i = 0; i < drawn.size(); ++i)
        for (std::size_t j = i + 1; j < drawn.size(); ++j)
            EXPECT_NE(drawn[i], drawn[j]) << i << " " << j;
}

TEST(Symbols, TakeTheSizeOfTheirText) {
    EXPECT_EQ(symbolSize(Symbol::CircleFill, 13), QSize(13, 13));
    EXPECT_EQ(symbolSize(Symbol::Qrcode, 47).height(), 47);
    const QSize photo = symbolSize(Symbol::PhotoOnRectangleAngled, 21);
    EXPECT_EQ(photo.height(), 21);
    EXPECT_GT(photo.width(), photo.height());
}

TEST(AppIcon, IsAGreenTileWithAWhiteDrawing) {
    const QImage image =
        appIcon().pixmap(QSize(64, 64)).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(QColor(image.pixel(32, 6)).rgb(), theme::green().rgb());
    bool white = false;
    for (int y = 0; y < 64 && !white; ++y)
        for (int x = 0; x < 64 && !white; ++x)
            white = image.pixel(x, y) == qRgb(255, 255, 255);
    EXPECT_TRUE(white);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0); // the corners are rounded off
}

TEST(AppIcon, SymbolicVariantIsOneColour) {
    const QColor colour(40, 40, 40);
    const Ink ink = inkOf(symbolicAppIcon(colour).pixmap(QSize(22, 22), 2.0).toImage(), colour);
    EXPECT_TRUE(ink.onlyColour);
    EXPECT_GT(ink.solid, 0);
}

} // namespace
} // namespace oskeltra
