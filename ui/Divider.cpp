/*
 * Paints a separator by working out its rectangle in device pixels and filling that directly,
 * without antialiasing.
 */
#include "ui/Divider.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace oskeltra {

Divider::Divider(QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::setColour(const QColor& next) {
    ink = next;
    update();
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The device rows whose centres the logical line covers; never fewer than one.
    const QTransform toDevice = p.deviceTransform();
    // At scale 1.75, a line at y = 1 spans 1.75 to 3.5 and fills row 2 only.
    const QRectF device = toDevice.mapRect(QRectF(rect()));
    const double top = std::ceil(device.top() - 0.5);
    const double rows = std::max(1.0, std::ceil(device.bottom() - 0.5) - top);
    const double left = std::round(device.left());
    const double right = std::round(device.right());
    p.setRenderHint(QPainter::Antialiasing, false);
    // Cancels the whole mapping to the device, so that fillRect takes device pixels.
    p.setWorldTransform(toDevice.inverted() * p.worldTransform(), false);
    p.fillRect(QRectF(left, top, right - left, rows), ink);
}

} // namespace oskeltra

#include "moc_Divider.cpp"
