#include "ui/SymbolView.h"

#include <QPainter>

namespace oskeltra {

SymbolView::SymbolView(Symbol symbol, int pixelSize, QFont::Weight weight, QColor colour,
                       QWidget* parent)
    : QWidget(parent)
    , current(symbol)
    , pixelSize(pixelSize)
    , weight(weight)
    , colour(colour) {
    setAttribute(Qt::WA_TranslucentBackground);
    icon = symbolIcon(current, colour, weight);
    setFixedSize(symbolSize(current, pixelSize));
}

void SymbolView::setSymbol(Symbol next) {
    if (next == current)
        return;
    current = next;
    icon = symbolIcon(current, colour, weight);
    setFixedSize(symbolSize(current, pixelSize));
    update();
}

void SymbolView::setColour(const QColor& next) {
    if (next == colour)
        return;
    colour = next;
    icon = symbolIcon(current, colour, weight);
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The engine draws vectors straight into this painter: sharp at any pixel ratio.
    icon.paint(&p, rect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

} // namespace oskeltra

#include "moc_SymbolView.cpp"
