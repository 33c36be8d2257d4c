#include "ui/ProminentButton.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace oskeltra {

namespace {

int horizontalPadding(ProminentButton::Size size) {
    return size == ProminentButton::Size::Large ? 22 : 14;
}

} // namespace

ProminentButton::ProminentButton(Size size, QWidget* parent)
    : QPushButton(parent)
    , size(size) {
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ProminentButton::sizeHint() const {
    // As tall as a standard button beside it; a large one is a step taller.
    const QSize standard = QPushButton::sizeHint();
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(text()) + 2 * horizontalPadding(size);
    const int height =
        std::max(standard.height(), metrics.height() + 10) + (size == Size::Large ? 10 : 0);
    return QSize(std::max(width, height * 2), height);
}

QSize ProminentButton::minimumSizeHint() const {
    return sizeHint();
}

void ProminentButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    QColor fill = theme::green();
    QColor ink = Qt::white;
    if (!isEnabled()) {
        fill.setAlphaF(0.38f);
        ink.setAlphaF(0.75f);
    } else if (isDown()) {
        fill = fill.darker(125);
    } else if (underMouse()) {
        fill = fill.lighter(118);
    }

    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = size == Size::Large ? 8 : 6;

    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(frame, radius, radius);
    if (isEnabled() && !isDown()) {
        // A faint top light, so the fill reads as a button and not a flat label.
        QLinearGradient sheen(frame.topLeft(), frame.bottomLeft());
        sheen.setColorAt(0, QColor(255, 255, 255, 26));
        sheen.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(sheen);
        p.drawRoundedRect(frame, radius, radius);
    }

    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        // Opaque, as contrasting as the palette allows, and two points wide over the fill's
        // edge, so that at a fractional scale at least one whole device pixel shows it.
        p.setPen(QPen(theme::focusRing(palette()), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, radius, radius);
    }

    p.setPen(ink);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

} // namespace oskeltra

#include "moc_ProminentButton.cpp"
