#include "ui/Theme.h"

#include "ui/Texts.h"

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace oskeltra::theme {

namespace {

QColor mix(const QColor& a, const QColor& b, double t) {
    const QColor ca = a.toRgb();
    const QColor cb = b.toRgb();
    return QColor::fromRgbF(ca.redF() * t + cb.redF() * (1 - t),
                            ca.greenF() * t + cb.greenF() * (1 - t),
                            ca.blueF() * t + cb.blueF() * (1 - t));
}

const QStringList& families() {
    // The Simplified Chinese faces the package depends on, in the order it names them, so
    // that Han text never falls to a Japanese or Traditional face picked by fontconfig.
    static const QStringList list{QStringLiteral("Noto Sans CJK SC"),
                                  QStringLiteral("WenQuanYi Zen Hei"),
                                  QStringLiteral("WenQuanYi Micro Hei"),
                                  QStringLiteral("Noto Sans"), QStringLiteral("sans-serif")};
    return list;
}

} // namespace

const QColor& green() {
    static const QColor colour = QColor::fromRgbF(0.14f, 0.35f, 0.25f);
    return colour;
}

double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        const QColor rgb = c.toRgb();
        return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
               0.0722 * channel(rgb.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor greenOn(const QColor& background, double minimumContrast) {
    const QColor base = green();
    if (contrast(base, background) >= minimumContrast)
        return base;
    // Lighter in HSL keeps the hue and the saturation; the step is finer than a text can tell.
    float hue = 0, saturation = 0, lightness = 0;
    base.toHsl().getHslF(&hue, &saturation, &lightness);
    QColor lighter = base;
    for (float l = lightness; l <= 1.0f; l += 0.01f) {
        lighter = QColor::fromHslF(hue, saturation, std::min(l, 1.0f));
        if (contrast(lighter, background) >= minimumContrast)
            break;
    }
    return lighter.toRgb();
}

QColor focusRing(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    QColor ring = palette.color(QPalette::Highlight);
    ring.setAlpha(255);
    if (contrast(ring, window) >= 3.0)
        return ring;
    return palette.color(QPalette::WindowText);
}

namespace {

// The text colour `share` of the way from the window's, more of it where that is under
// `minimum` contrast against the window; opaque, so that it reads the same on any backing.
QColor textTowardWindow(const QPalette& palette, double share, double minimum) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    QColor mixed = mix(text, window, share);
    for (double t = share + 0.05; t <= 1.0 && contrast(mixed, window) < minimum; t += 0.05)
        mixed = mix(text, window, std::min(t, 1.0));
    return mixed;
}

} // namespace

QColor controlBoundary(const QPalette& palette) {
    // Lighter than a text, as the platform's own edges are, but never too faint to find.
    return textTowardWindow(palette, 0.4, 3.0);
}

QFont font(int pixelSize, QFont::Weight weight) {
    QFont f;
    f.setFamilies(families());
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    if (weight > QFont::Medium) {
        // Headings: the regular face emboldened, which at these sizes looks the same as the
        // bold face, so that the window loads one Chinese font file, not two (each about
        // 20 MB to map and open before the first frame).
        f.setWeight(QFont::Bold);
        f.setStyleName(QStringLiteral("Regular"));
    }
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

QFont bodyFont() {
    QFont f = QApplication::font();
    f.setFamilies(families());
    // Set, not left to inherit: inside the window it would take the parent's no-shaping.
    f.setStyleStrategy(QFont::PreferDefault);
    return f;
}

QFont ownTextFont() {
    QFont f = bodyFont();
    // Scripts that need shaping (Arabic, Indic) are still shaped; Han and Latin are not.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

QColor secondaryText(const QPalette& palette) {
    // About what the system's secondary label is: the text colour half-way to the
    // background, closer to it where a palette's own pair is too weak for that to read.
    return textTowardWindow(palette, 0.55, 4.5);
}

QColor separator(const QPalette& palette) {
    return mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.16);
}

QString tr(const char* key) {
    return QCoreApplication::translate(viewtexts::context, key);
}

} // namespace oskeltra::theme
