#include "ui/Theme.h"

#include "ui/Texts.h"

#include <QApplication>
#include <QCoreApplication>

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

QFont font(int pixelSize, QFont::Weight weight) {
    QFont f;
    f.setFamilies(families());
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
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
    // background, opaque so that it reads the same on any backing.
    return mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.55);
}

QColor separator(const QPalette& palette) {
    return mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.16);
}

QString tr(const char* key) {
    return QCoreApplication::translate(viewtexts::context, key);
}

} // namespace oskeltra::theme
