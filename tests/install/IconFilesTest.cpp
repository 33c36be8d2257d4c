// The icon files the desktop shows must be the application's own drawing: the PNGs pixel
// for pixel, the SVGs as the same shapes, and the tray's symbolic icon one ink only.

#include "ui/Icons.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <gtest/gtest.h>

namespace oskeltra {
namespace {

const QString hicolor = QStringLiteral(OSKELTRA_HICOLOR_DIR);

QImage premultiplied(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage svgAt(const QString& path, int side) {
    QImageReader reader(path);
    reader.setScaledSize(QSize(side, side));
    return premultiplied(reader.read());
}

// How far apart two drawings are: the share of pixels that differ noticeably.
struct Difference {
    double noticeable = 0; // share of pixels with a channel off by more than 48 of 255
    int largest = 0;
};

Difference compare(const QImage& a, const QImage& b, bool alphaOnly = false) {
    Difference d;
    int off = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            int delta = std::abs(qAlpha(p) - qAlpha(q));
            if (!alphaOnly) {
                delta = std::max({delta, std::abs(qRed(p) - qRed(q)),
                                  std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            }
            d.largest = std::max(d.largest, delta);
            if (delta > 48)
                ++off;
        }
    d.noticeable = static_cast<double>(off) / (a.width() * a.height());
    return d;
}

class PngIcon : public ::testing::TestWithParam<int> {};

TEST_P(PngIcon, IsAppIconAtThatSize) {
    const int side = GetParam();
    const QString path = QStringLiteral("%1/%2x%2/apps/oskeltra.png").arg(hicolor).arg(side);
    const QImage file = premultiplied(QImage(path, "PNG"));
    ASSERT_FALSE(file.isNull()) << path.toStdString();
    EXPECT_EQ(file.size(), QSize(side, side));
    EXPECT_EQ(file, premultiplied(appIcon().pixmap(QSize(side, side), 1.0).toImage()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngIcon, ::testing::Values(16, 22, 24, 32, 48, 64, 128, 256));

class ScalableIcon : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        // Rendering needs Qt's SVG image plug-in (libqt6svg6), as loading a theme icon does.
        ASSERT_TRUE(QImageReader::supportedImageFormats().contains("svg"));
    }
};

TEST_P(ScalableIcon, DrawsWhatAppIconDraws) {
    const int side = GetParam();
    const QImage svg = svgAt(hicolor + QStringLiteral("/scalable/apps/oskeltra.svg"), side);
    ASSERT_EQ(svg.size(), QSize(side, side));
    const QImage drawn = premultiplied(appIcon().pixmap(QSize(side, side), 1.0).toImage());
    const Difference d = compare(svg, drawn);
    // Edges may shade a little differently; shapes, colours and places may not.
    EXPECT_LT(d.noticeable, 0.01) << "largest channel difference " << d.largest;
    EXPECT_EQ(svg.pixel(side / 2, side / 20), drawn.pixel(side / 2, side / 20)); // the green
}

TEST_P(ScalableIcon, SymbolicIsTheTraySymbolInOneInk) {
    const int side = GetParam();
    for (const bool attention : {false, true}) {
        SCOPED_TRACE(attention ? "attention" : "normal");
        const QImage svg = svgAt(
            hicolor + (attention ? QStringLiteral("/scalable/apps/oskeltra-attention-symbolic.svg")
                                 : QStringLiteral("/scalable/apps/oskeltra-symbolic.svg")),
            side);
        ASSERT_EQ(svg.size(), QSize(side, side));
        const QImage drawn = premultiplied(
            symbolicAppIcon(Qt::black, attention).pixmap(QSize(side, side), 1.0).toImage());
        const Difference d = compare(svg, drawn, true);
        EXPECT_LT(d.noticeable, side <= 22 ? 0.03 : 0.01)
            << "largest alpha difference " << d.largest;

        // One colour wherever it is fully painted, so that a panel's recolouring is the only
        // ink.
        QSet<QRgb> solid;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                if (qAlpha(svg.pixel(x, y)) == 255)
                    solid.insert(svg.pixel(x, y));
        EXPECT_EQ(solid.size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScalableIcon, ::testing::Values(16, 22, 32, 64, 128, 256));

} // namespace
} // namespace oskeltra
