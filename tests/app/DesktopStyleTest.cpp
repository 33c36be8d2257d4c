/*
 * Checks `DesktopStyle` by what it paints. The icon tests draw an icon through the style and
 * through its base style and compare pixels. The control tests render real widgets into an image
 * for a given palette and scale, then `linesAtThreeToOne` counts the device-pixel lines along each
 * side of a widget that contrast enough with the window colour. Widget rectangles are turned from
 * logical into device pixels before they are measured in a shot. The renders are also saved under
 * "screenshots" in the working directory.
 */
#include "app/DesktopStyle.h"

#include "tests/support/Fakes.h"
#include "tests/support/Palettes.h"
#include "ui/LibraryView.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOption>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace oskeltra {
namespace {

// Drawing happens here, at `pixmap`, so an icon that puts off its work does it now.
QImage pixelsOf(const QIcon& icon, int side) {
    return icon.pixmap(side, side).toImage();
}

class DesktopStyleIcons : public ::testing::TestWithParam<QStyle::StandardPixmap> {};

TEST_P(DesktopStyleIcons, DrawTheBaseStylesIconWhenFirstUsed) {
    DesktopStyle style;
    const QStyle* base = style.baseStyle();
    // Both are asked with neither option nor widget, so the two answers differ only if the style
    // changes the icon.
    const QIcon deferred = style.standardIcon(GetParam());
    const QIcon direct = base->standardIcon(GetParam());
    // An icon the base style lacks must also be null here, not one that claims to exist and draws
    // nothing.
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
    // The widget dies before the first pixel is drawn, so an icon that kept its pointer would read
    // freed memory at `pixmap`.
    bar.reset();
    EXPECT_EQ(
        pixelsOf(icon, 16),
        pixelsOf(style.baseStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton), 16));
}

TEST(DesktopStyle, ACallWithAnOptionIsAnsweredAtOnce) {
    DesktopStyle style;
    QStyleOption option;
    // Right-to-left matters for an arrow: an answer that dropped the option could point the other
    // way.
    option.direction = Qt::RightToLeft;
    const QIcon icon = style.standardIcon(QStyle::SP_ArrowBack, &option);
    EXPECT_EQ(pixelsOf(icon, 16),
              pixelsOf(style.baseStyle()->standardIcon(QStyle::SP_ArrowBack, &option), 16));
}

// ---- the edges and focus marks of the standard controls, as drawn ----

// The palettes a Linux desktop hands the application: the style's own light one, and dark
// ones as qt6ct's "darker" scheme and Adwaita-dark through the GTK platform theme set them.
struct ControlsCase {
    test::PaletteCase palette;
    double scale;
};

// GoogleTest finds this by argument-dependent lookup and prints a case as its palette name and
// scale, such as "@1.25", in place of raw bytes.
void PrintTo(const ControlsCase& c, std::ostream* os) {
    *os << c.palette.name << "@" << c.scale;
}

// Of the pixels along a straight run, the one that stands out least from `against`: a line
// holds only where every pixel of it reads.
double weakestAlong(const QImage& shot, QPoint from, QPoint step, int count,
                    const QColor& against) {
    // The running minimum: one faint pixel pulls the whole result down, so a broken line scores as
    // its gap.
    double weakest = 21;
    for (int k = 0; k < count; ++k, from += step)
        weakest = std::min(weakest, theme::contrast(QColor(shot.pixel(from)), against));
    return weakest;
}

// How many of the four device-pixel lines nearest each side of `r` (middle halves, the
// corners being round) read at 3:1 against `against`: the fewest over the four sides.
int linesAtThreeToOne(const QImage& shot, const QRect& r, const QColor& against) {
    // Half the width and height. For a width of 200 each horizontal run is 100 pixels from left +
    // 50, which leaves out 50 at both ends.
    const int w = r.width() / 2, h = r.height() / 2;
    int fewest = 4;
    for (int side = 0; side < 4; ++side) {
        int lines = 0;
        // Depth 0 is the outermost line of the side, depth 3 the fourth one inwards.
        for (int depth = 0; depth < 4; ++depth) {
            double weakest = 0;
            switch (side) {
            case 0:
                weakest =
                    weakestAlong(shot, {r.left() + w / 2, r.top() + depth}, {1, 0}, w, against);
                break;
            case 1:
                weakest =
                    weakestAlong(shot, {r.left() + w / 2, r.bottom() - depth}, {1, 0}, w, against);
                break;
            case 2:
                weakest =
                    weakestAlong(shot, {r.left() + depth, r.top() + h / 2}, {0, 1}, h, against);
                break;
            default:
                weakest =
                    weakestAlong(shot, {r.right() - depth, r.top() + h / 2}, {0, 1}, h, against);
            }
            // The comparison adds 1 or 0. The lines need not be adjacent.
            lines += weakest >= 3.0;
        }
        // A ring with two good lines on three sides and one on the fourth scores 1.
        fewest = std::min(fewest, lines);
    }
    return fewest;
}

class StandardControls : public ::testing::TestWithParam<ControlsCase> {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->setStyle(&style);
        window->setPalette(test::paletteFor(style, GetParam().palette));
        window->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(12, 12, 12, 12);
        // The window owns these three through the Qt parent, so the raw pointers last as long as
        // it does.
        button = new QPushButton(QStringLiteral("复制配对码"), window.get());
        box = new QCheckBox(QStringLiteral("登录时启动"), window.get());
        field = new QLineEdit(window.get());
        field->setFixedWidth(200);
        // A widget's style is not its children's: each is given it, as the application's is.
        for (QWidget* w : std::initializer_list<QWidget*>{button, box, field}) {
            w->setStyle(&style);
            // Left alignment keeps a control from being stretched to the window's width.
            layout->addWidget(w, 0, Qt::AlignLeft);
        }
        window->show();
        // `setFocus` takes effect at once only in the active window.
        window->activateWindow();
        // The focus marks a style draws only after the keyboard moved the focus.
        window->setAttribute(Qt::WA_KeyboardFocusChange);
        QCoreApplication::processEvents();
    }

    // The controls as a screen of the case's scale factor draws them.
    QImage shotWithFocusOn(QWidget* target, const char* name) {
        // A null target asks for the plain look: focus is taken from whichever control has it.
        if (target)
            target->setFocus(Qt::TabFocusReason);
        else if (QWidget* focused = window->focusWidget())
            focused->clearFocus();
        QCoreApplication::processEvents();
        const double scale = GetParam().scale;
        // At scale 1.5 a window of 224 by 100 needs 336 by 150 device pixels; `render` then scales
        // by the ratio set next.
        QImage shot((QSizeF(window->size()) * scale).toSize(), QImage::Format_RGB32);
        shot.setDevicePixelRatio(scale);
        window->render(&shot);
        // Kept beside the test, where ctest runs it.
        QDir().mkpath(QStringLiteral("screenshots"));
        shot.save(QStringLiteral("screenshots/controls-%1-%2@%3x.png")
                      .arg(QString::fromLatin1(name), QString::fromLatin1(GetParam().palette.name))
                      .arg(scale));
        // From here on one image coordinate is one device pixel, as `device` returns them.
        shot.setDevicePixelRatio(1);
        return shot;
    }

    // A widget's rectangle in the shot's device pixels: the ones it covers whole.
    QRect device(const QWidget* w, const QRect& r) const {
        const QRect logical = r.translated(w->mapTo(window.get(), QPoint(0, 0)));
        const double s = GetParam().scale;
        // Edges round inwards: at 1.25 a left of 13 and a width of 100 give 16.25 and 141.25, so
        // columns 17 to 140. Pixels shared with the surroundings could be blends and lower the
        // contrast.
        return QRect(QPoint(int(std::ceil(logical.left() * s)), int(std::ceil(logical.top() * s))),
                     QPoint(int(std::floor((logical.right() + 1) * s)) - 1,
                            int(std::floor((logical.bottom() + 1) * s)) - 1));
    }
    QColor windowColour() const { return window->palette().color(QPalette::Window); }

    QRect indicator() const {
        QStyleOptionButton option;
        // Gives the option the checkbox's rectangle, state and direction, from which the style
        // places the indicator.
        option.initFrom(box);
        return device(box,
                      box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box));
    }

    // Declared before the window so that it is destroyed after the widgets that point to it.
    DesktopStyle style;
    std::unique_ptr<QWidget> window;
    QPushButton* button = nullptr;
    QCheckBox* box = nullptr;
    QLineEdit* field = nullptr;
};

TEST_P(StandardControls, EdgesReachThreeToOneAgainstTheWindow) {
    // With nothing focused, the line counted is the control's own edge and not a focus ring.
    const QImage shot = shotWithFocusOn(nullptr, "unfocused");
    const QColor window = windowColour();
    EXPECT_GE(linesAtThreeToOne(shot, device(button, button->rect()), window), 1)
        << "the button's outline";
    EXPECT_GE(linesAtThreeToOne(shot, indicator(), window), 1) << "the checkbox's box";
    EXPECT_GE(linesAtThreeToOne(shot, device(field, field->rect()), window), 1)
        << "the text field's frame";
}

TEST_P(StandardControls, FocusRingsReachThreeToOneAgainstTheWindow) {
    const QColor window = windowColour();
    // Two points wide: two whole device pixels, one where a fractional scale blends the other.
    const double scale = GetParam().scale;
    const int wanted = scale == std::floor(scale) ? 2 : 1;
    for (QWidget* target : std::initializer_list<QWidget*>{button, box, field}) {
        SCOPED_TRACE(target->metaObject()->className());
        const QImage shot = shotWithFocusOn(target, target->metaObject()->className());
        // The checkbox's ring is looked for round its indicator, not round the label as well.
        const QRect r = target == box ? indicator() : device(target, target->rect());
        EXPECT_GE(linesAtThreeToOne(shot, r, window), wanted);
        // And the ring is not the edge alone: the focused control looks different.
        const QImage plain = shotWithFocusOn(nullptr, "unfocused");
        EXPECT_NE(shot.copy(r), plain.copy(r));
    }
}

// The window's own copy button, as the application draws it.
TEST_P(StandardControls, TheWindowsCopyButtonShowsItsRing) {
    fakes::Harness harness;
    auto model = harness.makeModel();
    // The view is given a chosen folder and an online host with a pairing text; the assertion on
    // `isVisible` below relies on this state to show the copy button.
    HostStatus online;
    online.online = true;
    online.pairing = "oskeltra://bind?d=7F3A9C21&k=Q2xvdWR5LVRlc3QtUGFpcmluZw&v=1";
    model->root = std::string("/home/anna/Pictures/Oskeltra");
    model->status = online;
    auto view = std::make_unique<LibraryView>(model);
    view->setPalette(window->palette());
    view->setStyle(&style);
    // The children do not inherit the view's style, and `findChildren` reaches nested ones too.
    for (QWidget* w : view->findChildren<QWidget*>())
        w->setStyle(&style);
    view->show();
    view->activateWindow();
    view->setAttribute(Qt::WA_KeyboardFocusChange);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    auto* copy = view->findChild<QPushButton*>(QStringLiteral("copyPairing"));
    ASSERT_TRUE(copy && copy->isVisible());
    copy->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const double scale = GetParam().scale;
    QImage shot((QSizeF(view->size()) * scale).toSize(), QImage::Format_RGB32);
    shot.setDevicePixelRatio(scale);
    view->render(&shot);
    QDir().mkpath(QStringLiteral("screenshots"));
    shot.save(QStringLiteral("screenshots/window-copy-focused-%1@%2x.png")
                  .arg(QString::fromLatin1(GetParam().palette.name))
                  .arg(scale));
    shot.setDevicePixelRatio(1);
    const QRect logical(copy->mapTo(view.get(), QPoint(0, 0)), copy->size());
    // The same inward rounding as `device`, which maps into the fixture's window and so cannot
    // serve for this view.
    const QRect r(
        QPoint(int(std::ceil(logical.left() * scale)), int(std::ceil(logical.top() * scale))),
        QPoint(int(std::floor((logical.right() + 1) * scale)) - 1,
               int(std::floor((logical.bottom() + 1) * scale)) - 1));
    EXPECT_GE(linesAtThreeToOne(shot, r, view->palette().color(QPalette::Window)),
              scale == std::floor(scale) ? 2 : 1);
}

const test::PaletteCase& light = test::lightPalette;
const test::PaletteCase& darker = test::darkerPalette;
const test::PaletteCase& adwaitaDark = test::adwaitaDarkPalette;

std::vector<ControlsCase> controlsCases() {
    std::vector<ControlsCase> cases;
    // Three palettes by four scales: 12 cases, each run by every `StandardControls` test.
    for (const test::PaletteCase& p : {light, darker, adwaitaDark})
        for (const double scale : {1.0, 1.25, 1.5, 2.0})
            cases.push_back({p, scale});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PalettesAndScales, StandardControls, ::testing::ValuesIn(controlsCases()),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, hence no
                             // '-'. The scales are exact in binary, so 1.25 gives 125 with no
                             // rounding loss.
                             std::string name = info.param.palette.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + "_at_" + std::to_string(int(info.param.scale * 100));
                         });

} // namespace
} // namespace oskeltra
