/*
 * Draws the library window off screen in three palettes at five scale factors and measures the
 * pixels that come out. The fixture sets the application palette before it builds the view. A test
 * then changes the model, calls settle() so that pending events reach the view, renders, and
 * samples the shot through device(), which maps a widget to its device pixels. Legibility is the
 * contrast between the inkOf() an area and its backdrop, and the pairing code is decoded back from
 * the picture.
 */
#include "model/Texts.h"
#include "tests/support/Fakes.h"
#include "tests/support/Palettes.h"
#include "tests/ui/QrDecoder.h"
#include "ui/Divider.h"
#include "ui/LibraryView.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QStyle>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace oskeltra {
namespace rendering_test {

const std::string libraryRoot = "/home/anna/Pictures/Oskeltra";
const std::string pairing = "oskeltra://bind?d=7F3A9C21&k=Q2xvdWR5LVRlc3QtUGFpcmluZw&v=1";

HostStatus onlineStatus() {
    HostStatus s;
    s.online = true;
    s.remote = true;
    s.pairing = pairing;
    s.folder = libraryRoot + "/originals";
    return s;
}

// The palettes a Linux desktop hands the application: the style's own light one, and dark
// ones as qt6ct's "darker" scheme and Adwaita-dark through the GTK platform theme set them.
struct RenderCase {
    test::PaletteCase palette;
    double scale;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RenderCase.
void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.palette.name << "@" << c.scale;
}

// The channel distance of two colours: how far a pixel is from a flat backdrop.
int distance(QRgb a, QRgb b) {
    // Runs from 0 for equal colours to 765, which is 3 * 255, for black against white; alpha plays
    // no part.
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b));
}

// The pixel of `area` that stands out most from `backdrop`: the ink of a text or symbol.
QColor inkOf(const QImage& shot, const QRect& area, const QColor& backdrop) {
    // Starting from the backdrop means that an area with nothing drawn on it returns the backdrop
    // itself, and the contrast checks then fail.
    QRgb best = backdrop.rgb();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (distance(shot.pixel(x, y), backdrop.rgb()) > distance(best, backdrop.rgb()))
                best = shot.pixel(x, y);
    return QColor(best);
}

class Rendering : public ::testing::TestWithParam<RenderCase> {
protected:
    // The old palette is saved before it is replaced, and the view is built last, so that it
    // starts out in the colours of the case.
    void SetUp() override {
        saved = QApplication::palette();
        QApplication::setPalette(test::paletteFor(*QApplication::style(), GetParam().palette));
        view = std::make_unique<LibraryView>(model);
        view->show();
        settle();
    }
    // With the view destroyed first, restoring the palette does not restyle a window that is about
    // to go.
    void TearDown() override {
        view.reset();
        QApplication::setPalette(saved);
    }

    // The second pass picks up events that were posted while the first ones were handled.
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // The window drawn as a screen of the case's scale factor draws it, also kept as a
    // screenshot in the build tree.
    QImage render(const char* state) {
        const double scale = GetParam().scale;
        // A window of 400 by 600 at scale 1.25 gives 500 by 750 device pixels; the pixel ratio set
        // next lets the view go on painting in logical units.
        QImage shot((QSizeF(view->size()) * scale).toSize(), QImage::Format_RGB32);
        shot.setDevicePixelRatio(scale);
        // A new QImage holds uninitialised memory, so without this fill a spot the view leaves
        // unpainted would have a random colour instead of magenta.
        shot.fill(Qt::magenta);
        view->render(&shot);
        QDir().mkpath(QStringLiteral(UI_SCREENSHOT_DIR));
        shot.save(QStringLiteral(UI_SCREENSHOT_DIR "/%1-%2@%3x.png")
                      .arg(QString::fromLatin1(state), QString::fromLatin1(GetParam().palette.name))
                      .arg(scale));
        // Back at ratio 1 the shot is plain device pixels, the same coordinates that device()
        // returns.
        shot.setDevicePixelRatio(1);
        return shot;
    }

    // Edges round inwards, so that only device pixels wholly inside the widget count. At 1.25 a
    // widget at x 3, 10 wide, spans 3.75 to 16.25 and gives pixels 4 to 15. QRect::right() is the
    // last column inside, hence the 1 added before scaling and taken off after it.
    QRect device(const QWidget* w, int inset = 0) const {
        const QRect logical(w->mapTo(view.get(), QPoint(0, 0)), w->size());
        const double s = GetParam().scale;
        const QRect r(QPoint(int(std::ceil(logical.left() * s)), int(std::ceil(logical.top() * s))),
                      QPoint(int(std::floor((logical.right() + 1) * s)) - 1,
                             int(std::floor((logical.bottom() + 1) * s)) - 1));
        return r.adjusted(inset, inset, -inset, -inset);
    }

    // Gives null when no descendant has both this name and this type, so the tests depend on the
    // object names in the view.
    template <typename W = QWidget> W* child(const char* name) const {
        return view->findChild<W*>(QString::fromLatin1(name));
    }

    QColor window() const { return view->palette().color(QPalette::Window); }

    void expectDividers(const QImage& shot) {
        for (const char* name : {"headerDivider", "footerDivider"}) {
            SCOPED_TRACE(name);
            auto* line = child<Divider>(name);
            // ASSERT_TRUE leaves only this function: when one divider is missing the next is not
            // looked at, while the calling test carries on.
            ASSERT_TRUE(line && line->isVisibleTo(view.get()));
            // Every device row that holds the line's colour, down the middle of the window,
            // within a pixel of where the line lies.
            const QRect r = device(line).adjusted(0, -2, 0, 2);
            const int x = shot.width() / 2;
            int rows = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                rows += shot.pixel(x, y) == line->colour().rgb();
            EXPECT_GE(rows, 1) << "the line is gone";
            // One logical pixel may fill 1 row at scale 1 and up to 2 at scales from 1.25 to 2.
            EXPECT_LE(rows, int(std::ceil(GetParam().scale)));
            EXPECT_NE(line->colour().rgb(), window().rgb());
            // Solid from end to end: the same colour at a quarter and three quarters across.
            int row = r.top();
            // When no row has the colour, this ends past r.bottom() and the two samples are
            // skipped; the row count has already failed by then.
            while (row <= r.bottom() && shot.pixel(x, row) != line->colour().rgb())
                ++row;
            if (row <= r.bottom()) {
                EXPECT_EQ(shot.pixel(r.left() + r.width() / 4, row), line->colour().rgb());
                EXPECT_EQ(shot.pixel(r.left() + 3 * r.width() / 4, row), line->colour().rgb());
            }
        }
    }

    void expectNothingClipped() {
        for (QWidget* w : view->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(view.get()))
                continue;
            SCOPED_TRACE(w->objectName().toStdString());
            const QRect logical(w->mapTo(view.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(view->rect().contains(logical));
            if (auto* label = qobject_cast<QLabel*>(w)) {
                // A wrapping label can trade width for height, so it is judged by the height its
                // present width needs; other labels, and buttons, by their width.
                if (label->wordWrap())
                    EXPECT_LE(label->heightForWidth(label->width()), label->height());
                else
                    EXPECT_LE(label->sizeHint().width(), label->width());
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_LE(button->sizeHint().width(), button->width());
            }
        }
    }

    // Members are built from the top down: makeModel() needs a finished harness. In reverse, the
    // view goes before the fixture lets go of the model, and the harness goes after both.
    fakes::Harness harness;
    std::shared_ptr<LibraryModel> model = harness.makeModel();
    std::unique_ptr<LibraryView> view;
    QPalette saved;
};

TEST_P(Rendering, OnlineWindowReadsInThePalette) {
    model->root = libraryRoot;
    model->status = onlineStatus();
    settle();
    // The prominent button shows its keyboard focus ring.
    auto* renew = child<QAbstractButton>("newPairing");
    // Styles learn from this attribute that focus came from the keyboard, which many of them
    // require before they draw a focus ring.
    view->setAttribute(Qt::WA_KeyboardFocusChange);
    renew->setFocus(Qt::TabFocusReason);
    settle();
    const QImage shot = render("online");

    // The header's green text and symbols, measured against the window behind them.
    EXPECT_GE(theme::contrast(inkOf(shot, device(child("statusTitle")), window()), window()), 4.5);
    // Symbols are held to 3, text to 4.5, the minimum contrast ratios WCAG gives for graphics and
    // for normal text.
    EXPECT_GE(theme::contrast(inkOf(shot, device(child("statusSymbol")), window()), window()), 3);
    EXPECT_GE(theme::contrast(inkOf(shot, device(child("appSymbol")), window()), window()), 3);
    // Secondary text too.
    EXPECT_GE(theme::contrast(inkOf(shot, device(child("caption")), window()), window()), 4.5);

    // The prominent button keeps its green fill, and its title reads on it.
    const QRect button = device(renew);
    // Sampled near the left edge, outside the middle half where the title is sought below. The
    // scale is truncated first: 1.75 gives 4 pixels, 2.0 gives 8.
    const QColor fill(shot.pixel(button.left() + 4 * int(GetParam().scale), button.center().y()));
    EXPECT_GT(fill.green(), fill.red());
    EXPECT_LT(fill.lightness(), 110);
    // Looking only at the middle half, two pixels clear of top and bottom, keeps the focus ring
    // from passing for the title.
    EXPECT_GE(
        theme::contrast(
            inkOf(shot, button.adjusted(button.width() / 4, 2, -button.width() / 4, -2), fill),
            fill),
        4.5);
    // Its focus ring, at the top edge's middle, against the window.
    const QColor ring(shot.pixel(button.center().x(), button.top()));
    EXPECT_GE(theme::contrast(ring, window()), 3.0) << ring.name().toStdString();

    expectDividers(shot);
    expectNothingClipped();
    // Comparing the whole list fails both when the code cannot be read at this scale and when a
    // second one turns up.
    EXPECT_EQ(test::decodeQrCodes(shot.copy(device(child("pairingPanel")))),
              std::vector<std::string>{pairing});
}

TEST_P(Rendering, FirstChoiceAndErrorStatesReadInThePalette) {
    settle();
    const QImage first = render("first-choice");
    const QRect choose = device(child("chooseLocation"));
    const QColor fill(first.pixel(choose.left() + 4 * int(GetParam().scale), choose.center().y()));
    EXPECT_GE(
        theme::contrast(
            inkOf(first, choose.adjusted(choose.width() / 4, 2, -choose.width() / 4, -2), fill),
            fill),
        4.5);
    EXPECT_GE(theme::contrast(inkOf(first, device(child("firstChoiceDetail")), window()), window()),
              4.5);
    expectNothingClipped();

    model->root = libraryRoot;
    // Remote stays set while online and pairing are taken away, which is the state that offers the
    // invite.
    HostStatus connecting = onlineStatus();
    connecting.online = false;
    connecting.pairing.clear();
    connecting.message = "外网服务需要试用邀请。";
    model->status = connecting;
    model->error = texts::inviteMalformed;
    settle();
    const QImage error = render("error");
    EXPECT_GE(theme::contrast(inkOf(error, device(child("statusTitle")), window()), window()), 4.5);
    EXPECT_GE(theme::contrast(inkOf(error, device(child("errorText")), window()), window()), 4.5);
    expectDividers(error);
    expectNothingClipped();
}

const test::PaletteCase& light = test::lightPalette;
const test::PaletteCase& darker = test::darkerPalette;
const test::PaletteCase& adwaitaDark = test::adwaitaDarkPalette;

std::vector<RenderCase> renderCases() {
    std::vector<RenderCase> cases;
    // Three palettes times five scales make 15 cases; at the fractional scales widget edges can
    // fall between device pixels.
    for (const test::PaletteCase& p : {light, darker, adwaitaDark})
        for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0})
            cases.push_back({p, scale});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PalettesAndScales, Rendering, ::testing::ValuesIn(renderCases()),
                         [](const auto& info) {
                             // GoogleTest allows no dash or dot in a test name, so a palette
                             // called a-b at 1.25 becomes a_b_at_125.
                             std::string name = info.param.palette.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + "_at_" + std::to_string(int(info.param.scale * 100));
                         });

} // namespace rendering_test
} // namespace oskeltra
