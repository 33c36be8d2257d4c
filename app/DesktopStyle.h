#pragma once

#include <QPointer>
#include <QProxyStyle>

namespace oskeltra {

// The platform's own style, except that its standard icons are made when first drawn.
// Qt reads them from image files, and the first such read loads every image-format plugin:
// a cost the menu bar's overflow button, which a one-menu bar never shows, paid at start.
class DesktopStyle : public QProxyStyle {
public:
    DesktopStyle();

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

} // namespace oskeltra
