#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

// Colours and fonts of the window, in one place.
namespace oskeltra::theme {

// sRGB 0.14, 0.35, 0.25: header symbol and label, pairing symbol, prominent buttons.
const QColor& green();

// `green` where it stands for text or a symbol on `background`: the value above where it
// reaches `minimumContrast` there, else a lighter green of the same hue that does (a dark
// palette's window).
QColor greenOn(const QColor& background, double minimumContrast = 4.5);

// WCAG 2 contrast ratio of two opaque colours, 1 to 21.
double contrast(const QColor& a, const QColor& b);

// The keyboard focus ring on `palette`'s window: its highlight where that reaches 3:1
// against the window, else its text colour.
QColor focusRing(const QPalette& palette);

// The edge of a standard control (a button's outline, a checkbox's box, a text field's
// frame) on `palette`'s window: the text colour blended towards the window no further than
// keeps 3:1 against it.
QColor controlBoundary(const QPalette& palette);

// A face of the given pixel size and weight, Simplified Chinese first so that shared
// ideographs never take Japanese shapes. For the window's own texts (see ownTextFont).
// Weights above medium are drawn as the regular face emboldened.
QFont font(int pixelSize, QFont::Weight weight);

// The application's default font with the Simplified Chinese face first, shaped in full:
// for text from outside, which may be in any script.
QFont bodyFont();

// The body font for the window's own texts. They are Han and Latin, which draw the same
// without OpenType shaping, and skipping it takes about a quarter off the first layout.
QFont ownTextFont();

// Less emphasised text on the given palette (light or dark alike).
QColor secondaryText(const QPalette& palette);

// The thin separator line on the given palette.
QColor separator(const QPalette& palette);

// A fixed text looked up as a key of the window's string table.
QString tr(const char* key);

} // namespace oskeltra::theme
