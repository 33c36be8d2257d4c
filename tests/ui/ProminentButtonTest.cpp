/*
 * Grabs a ProminentButton into an image and reads one fill pixel to tell its normal, pressed and
 * disabled looks apart, then compares size hints with a plain QPushButton and with the large size.
 */
#include "ui/ProminentButton.h"

#include "ui/Theme.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace oskeltra {
namespace {

QColor fillOf(ProminentButton& button) {
    const QImage image = button.grab().toImage();
    // A point on the fill, clear of the centred title and the rounded corners.
    return image.pixelColor(4, image.height() / 2);
}

TEST(ProminentButton, IsFilledGreenAndShowsEachStateDifferently) {
    ProminentButton button;
    button.setText(QStringLiteral("生成新配对码"));
    // No layout sizes this parentless button, so it takes its own hint before it is grabbed.
    button.resize(button.sizeHint());

    const QColor normal = fillOf(button);
    EXPECT_LT(std::abs(normal.green() - theme::green().green()), 12);
    EXPECT_GT(normal.green(), normal.red());

    button.setDown(true);
    const QColor pressed = fillOf(button);
    // Raised again before the disabled grab, so the last comparison differs from the normal one by
    // the enabled flag alone.
    button.setDown(false);
    EXPECT_LT(pressed.lightness(), normal.lightness());

    button.setEnabled(false);
    const QColor disabled = fillOf(button);
    EXPECT_NE(disabled, normal);
}

TEST(ProminentButton, FitsItsTitleAndStandsAsTallAsAStandardButton) {
    QPushButton standard(QStringLiteral("复制配对码"));
    ProminentButton regular;
    regular.setText(QStringLiteral("输入试用邀请"));
    ProminentButton large(ProminentButton::Size::Large);
    large.setText(QStringLiteral("选择照片存放位置"));

    EXPECT_GE(regular.sizeHint().height(), standard.sizeHint().height());
    EXPECT_GT(large.sizeHint().height(), regular.sizeHint().height());
    EXPECT_GT(regular.sizeHint().width(),
              QFontMetrics(regular.font()).horizontalAdvance(regular.text()));
}

} // namespace
} // namespace oskeltra
