#pragma once

#include "ui/Icons.h"

#include <QColor>
#include <QFont>
#include <QWidget>

namespace oskeltra {

// One symbol drawn at the size it takes beside text of a given pixel size.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(Symbol symbol, int pixelSize, QFont::Weight weight, QColor colour,
               QWidget* parent = nullptr);

    void setSymbol(Symbol next);
    void setColour(const QColor& next);
    Symbol symbol() const { return current; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol current;
    int pixelSize;
    QFont::Weight weight;
    QColor colour;
    QIcon icon;
};

} // namespace oskeltra
