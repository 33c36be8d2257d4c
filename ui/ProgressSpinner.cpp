#include "ui/ProgressSpinner.h"

#include <QPainter>
#include <QTimerEvent>
#include <cmath>

namespace oskeltra {

namespace {
constexpr int spokes = 12;
constexpr int stepMilliseconds = 80;
} // namespace

ProgressSpinner::ProgressSpinner(QColor colour, int side, QWidget* parent)
    : QWidget(parent)
    , colour(colour) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const double outer = side * 0.47;
    const double inner = side * 0.25;
    const double thickness = side * 0.085;
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at `step` is the brightest; the ones behind it fade out.
        const int behind = (step - i + spokes) % spokes;
        QColor ink = colour;
        ink.setAlphaF(static_cast<float>(colour.alphaF() * (1.0 - 0.75 * behind / (spokes - 1))));
        QPen pen(ink, thickness, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        const double angle = 2 * M_PI * i / spokes - M_PI / 2;
        p.drawLine(QPointF(inner * std::cos(angle), inner * std::sin(angle)),
                   QPointF(outer * std::cos(angle), outer * std::sin(angle)));
    }
}

void ProgressSpinner::showEvent(QShowEvent*) {
    timer.start(stepMilliseconds, this);
}

void ProgressSpinner::hideEvent(QHideEvent*) {
    timer.stop();
}

void ProgressSpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer.timerId())
        return QWidget::timerEvent(event);
    step = (step + 1) % spokes;
    update();
}

} // namespace oskeltra

#include "moc_ProgressSpinner.cpp"
