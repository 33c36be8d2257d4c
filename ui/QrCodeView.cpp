#include "ui/QrCodeView.h"

#include <QPainter>

namespace oskeltra {

QrCodeView::QrCodeView(QWidget* parent)
    : QWidget(parent) {
    setFixedSize(side, side);
}

void QrCodeView::setImage(const QImage& next) {
    current = next;
    update();
}

void QrCodeView::paintEvent(QPaintEvent*) {
    if (current.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawImage(QRectF(0, 0, side, side), current, QRectF(current.rect()));
}

} // namespace oskeltra

#include "moc_QrCodeView.cpp"
