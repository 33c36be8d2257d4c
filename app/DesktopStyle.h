#pragma once

#include <QPointer>
#include <QProxyStyle>

namespace oskeltra {

// The platform's own style, with two changes.
// Its standard icons are made when first drawn. Qt reads them from image files, and the
// first such read loads every image-format plugin: a cost the menu bar's overflow button,
// which a one-menu bar never shows, paid at start.
// The edges of its buttons, checkboxes and text fields, and its keyboard focus marks, are
// drawn over in colours that keep 3:1 against the window in light and dark palettes alike;
// a style's own are often fainter.
class DesktopStyle : public QProxyStyle {
public:
    DesktopStyle();

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace oskeltra
