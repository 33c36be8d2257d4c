#include "app/DesktopStyle.h"

#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QPixmap>
#include <QStyleOption>
#include <gtest/gtest.h>
#include <memory>

namespace oskeltra {
namespace {

QImage pixelsOf(const QIcon& icon, int side) {
    return icon.pixmap(side, side).toImage();
}

class DesktopStyleIcons : public ::testing::TestWithParam<QStyle::StandardPixmap> {};

TEST_P(DesktopStyleIcons, DrawTheBaseStylesIconWhenFirstUsed) {
    DesktopStyle style;
    const QStyle* base = style.baseStyle();
    const QIcon deferred = style.standardIcon(GetParam());
    const QIcon direct = base->standardIcon(GetParam());
    EXPECT_EQ(deferred.isNull(), direct.isNull());
    EXPECT_EQ(deferred.availableSizes(), direct.availableSizes());
    for (int side : {8, 16, 32, 48})
        EXPECT_EQ(pixelsOf(deferred, side), pixelsOf(direct, side)) << side << " px";
}

INSTANTIATE_TEST_SUITE_P(StandardPixmaps, DesktopStyleIcons,
                         ::testing::Values(QStyle::SP_ToolBarHorizontalExtensionButton,
                                           QStyle::SP_MessageBoxWarning, QStyle::SP_DialogOkButton,
                                           QStyle::SP_DirIcon, QStyle::SP_TitleBarCloseButton));

TEST(DesktopStyle, AnIconOutlivesTheWidgetItWasAskedFor) {
    DesktopStyle style;
    auto bar = std::make_unique<QMenuBar>();
    const QIcon icon =
        style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, bar.get());
    bar.reset();
    EXPECT_EQ(
        pixelsOf(icon, 16),
        pixelsOf(style.baseStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton), 16));
}

TEST(DesktopStyle, ACallWithAnOptionIsAnsweredAtOnce) {
    DesktopStyle style;
    QStyleOption option;
    option.direction = Qt::RightToLeft;
    const QIcon icon = style.standardIcon(QStyle::SP_ArrowBack, &option);
    EXPECT_EQ(pixelsOf(icon, 16),
              pixelsOf(style.baseStyle()->standardIcon(QStyle::SP_ArrowBack, &option), 16));
}

} // namespace
} // namespace oskeltra
