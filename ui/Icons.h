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

// The photo symbol alone in one colour, for places that want a symbolic icon (the tray's
// theme icons). With `attention`, a dot at its top right corner, cut free of the drawing.
QIcon symbolicAppIcon(const QColor& colour, bool attention = false);

// The tray's own drawing, for panels that show our pixels as they are: the photo symbol in
// white on a tile, with an orange dot for `attention`; it reads on dark and light panels.
QIcon drawnTrayIcon(bool attention);

// The tray's icon, or its variant while something needs the user (`attention`). A
// StatusNotifier host recolours a themed symbolic icon to its panel, so there the installed
// "oskeltra-symbolic" (or "oskeltra-attention-symbolic") is named; where it is not
// installed, and on an XEmbed tray, the drawing goes.
QIcon trayIcon(bool statusNotifierHost, bool attention = false);

} // namespace oskeltra
