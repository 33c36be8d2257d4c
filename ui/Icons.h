#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QSize>

namespace oskeltra {

// Our own drawings of the symbols the window names; vector-painted at whatever size
// and device pixel ratio they are asked for.
enum class Symbol { PhotoOnRectangleAngled, CircleFill, CircleDotted, CheckmarkCircle, Qrcode };

// The symbol in one colour, its strokes as heavy as text of `weight`.
QIcon symbolIcon(Symbol symbol, const QColor& colour, QFont::Weight weight = QFont::Normal);

// The logical size the symbol takes beside text of the given pixel size.
QSize symbolSize(Symbol symbol, int pixelSize);

// The application's icon: the photo symbol in white on a green rounded square.
QIcon appIcon();

// The photo symbol alone in one colour, for places that want a symbolic icon (the tray).
// An invalid colour inks it in the application palette's text colour at each paint.
QIcon symbolicAppIcon(const QColor& colour);

// The tray's icon. A StatusNotifier host recolours a themed symbolic icon to its panel, so
// there the installed "oskeltra-symbolic" is named (when it is not installed, the drawing
// follows the palette). An XEmbed tray gets the coloured application icon.
QIcon trayIcon(bool statusNotifierHost);

} // namespace oskeltra
