#include "ui/Icons.h"

#include "ui/Theme.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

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

// The tray's drawn icon where no theme icon stands in for it (a build tree, a desktop without
// our icons installed), as a dark panel and a light one show it.
class DrawnTrayIcon : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(noThemes.isValid());
        savedPaths = QIcon::themeSearchPaths();
        savedTheme = QIcon::themeName();
        QIcon::setThemeSearchPaths({noThemes.path()});
        QIcon::setThemeName(QStringLiteral("hicolor"));
    }
    void TearDown() override {
        QIcon::setThemeSearchPaths(savedPaths);
        QIcon::setThemeName(savedTheme);
    }
    bool attention() const { return GetParam(); }

    // The icon at `side` pixels composed onto a panel of `panel`, and its own coverage.
    static QImage shownOn(const QIcon& icon, const QColor& panel, int side, QImage* coverage) {
        const QImage drawn =
            icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        *coverage = drawn;
        QImage shown(side, side, QImage::Format_RGB32);
        shown.fill(panel);
        QPainter p(&shown);
        p.drawImage(0, 0, drawn);
        return shown;
    }

    QTemporaryDir noThemes;
    QStringList savedPaths;
    QString savedTheme;
};

// The panels of the two kinds a tray sits on.
const QColor darkPanel(0x20, 0x20, 0x20);
const QColor lightPanel(0xf0, 0xf0, 0xf0);

TEST_P(DrawnTrayIcon, ItsOutlineAndItsDrawingStandOutOnDarkAndLightPanels) {
    for (const bool statusNotifierHost : {true, false}) {
        const QIcon icon = trayIcon(statusNotifierHost, attention());
        // No name: the panel gets our pixels, and the palette says nothing of its colour.
        EXPECT_TRUE(icon.name().isEmpty());
        for (const QColor& panel : {darkPanel, lightPanel}) {
            for (const int side : {16, 22, 24, 32}) {
                SCOPED_TRACE(panel.name().toStdString() + " " + std::to_string(side) + " " +
                             (statusNotifierHost ? "StatusNotifier" : "XEmbed"));
                QImage coverage;
                const QImage shown = shownOn(icon, panel, side, &coverage);
                // Every fully covered pixel at the edge of the shape, against the panel.
                double weakestEdge = 21;
                int edgePixels = 0;
                // The lightest and the darkest ink, by their contrast against black.
                double lightest = 1, darkest = 21;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        if (qAlpha(coverage.pixel(x, y)) != 255)
                            continue;
                        const QColor seen = shown.pixel(x, y);
                        lightest = std::max(lightest, theme::contrast(seen, Qt::black));
                        darkest = std::min(darkest, theme::contrast(seen, Qt::black));
                        bool edge = x == 0 || y == 0 || x == side - 1 || y == side - 1;
                        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                            const int nx = x + dx, ny = y + dy;
                            if (nx >= 0 && ny >= 0 && nx < side && ny < side &&
                                qAlpha(coverage.pixel(nx, ny)) < 128)
                                edge = true;
                        }
                        if (!edge)
                            continue;
                        ++edgePixels;
                        weakestEdge = std::min(weakestEdge, theme::contrast(seen, panel));
                    }
                EXPECT_GT(edgePixels, side * 2);
                EXPECT_GE(weakestEdge, 3.0);
                // The drawing inside against its tile: the ratio of the two is their contrast.
                EXPECT_GE(lightest / darkest, 3.0);
            }
        }
    }
}

// Pixels of a clearly orange hue: the badge's.
int badgePixels(const QImage& image) {
    int n = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb px = argb.pixel(x, y);
            n += qAlpha(px) == 255 && qRed(px) > qGreen(px) + 60 && qRed(px) > qBlue(px) + 60;
        }
    return n;
}

TEST_P(DrawnTrayIcon, CarriesTheBadgeExactlyWhileSomethingNeedsTheUser) {
    const QImage drawn = trayIcon(false, attention()).pixmap(QSize(22, 22), 1.0).toImage();
    if (attention())
        EXPECT_GT(badgePixels(drawn), 22 * 22 / 20);
    else
        EXPECT_EQ(badgePixels(drawn), 0);
    // The same glyph: away from the corner the badge takes, the two drawings agree but for
    // the anti-aliasing of a path that went through a cut.
    const QImage plain = trayIcon(false, false).pixmap(QSize(22, 22), 1.0).toImage();
    const QImage a = plain.convertToFormat(QImage::Format_ARGB32);
    const QImage b = drawn.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 14; y < 22; ++y)
        for (int x = 0; x < 22; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            differing += std::abs(qRed(p) - qRed(q)) > 32 || std::abs(qGreen(p) - qGreen(q)) > 32 ||
                         std::abs(qBlue(p) - qBlue(q)) > 32 || std::abs(qAlpha(p) - qAlpha(q)) > 32;
        }
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, DrawnTrayIcon, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Attention" : "Normal"; });

TEST(AppIcon, SymbolicAttentionVariantIsOneColourWithADotTheOtherLacks) {
    const QColor colour(40, 40, 40);
    const QImage plain = symbolicAppIcon(colour).pixmap(QSize(32, 32), 1.0).toImage();
    const QImage badged = symbolicAppIcon(colour, true).pixmap(QSize(32, 32), 1.0).toImage();
    EXPECT_TRUE(inkOf(badged, colour).onlyColour);
    // The dot's centre, solid in the variant, empty in the plain drawing.
    EXPECT_EQ(qAlpha(badged.pixel(25, 6)), 255);
    EXPECT_EQ(qAlpha(plain.pixel(25, 6)), 0);
}

} // namespace
} // namespace oskeltra
