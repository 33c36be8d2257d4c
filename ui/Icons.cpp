#include "ui/Icons.h"

#include "ui/Theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QTransform>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace oskeltra {

namespace {

// Width over height of each drawing.
double aspect(Symbol symbol) {
    return symbol == Symbol::PhotoOnRectangleAngled ? 1.24 : 1.0;
}

// Stroke width as a share of the symbol's height, following the text weight.
double strokeShare(QFont::Weight weight) {
    if (weight <= QFont::Light)
        return 0.05;
    if (weight <= QFont::Normal)
        return 0.07;
    if (weight <= QFont::Medium)
        return 0.085;
    if (weight <= QFont::DemiBold)
        return 0.1;
    return 0.115;
}

QPainterPath strokeOf(const QPainterPath& path, double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

// The filled outline of a symbol in a box of height 1 (and width aspect()).
// `pixels` is the height it will be drawn at, so that small drawings stay legible.
QPainterPath symbolPath(Symbol symbol, double stroke, double pixels) {
    QPainterPath out;
    out.setFillRule(Qt::WindingFill);
    const double half = stroke / 2;
    switch (symbol) {
    case Symbol::CircleFill:
        out.addEllipse(QPointF(0.5, 0.5), 0.46, 0.46);
        break;
    case Symbol::CircleDotted: {
        // Fewer, rounder dots when small, or they blur into a grey ring.
        const bool small = pixels < 24;
        const double radius = 0.46 - half;
        const double dot = std::max(stroke * 0.7, small ? 0.075 : 0.04);
        const int count = small ? 8 : 12;
        for (int i = 0; i < count; ++i) {
            const double angle = 2 * M_PI * i / count;
            out.addEllipse(QPointF(0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle)),
                           dot, dot);
        }
        break;
    }
    case Symbol::CheckmarkCircle: {
        QPainterPath ring;
        ring.addEllipse(QPointF(0.5, 0.5), 0.46 - half, 0.46 - half);
        QPainterPath check;
        check.moveTo(0.3, 0.52);
        check.lineTo(0.44, 0.66);
        check.lineTo(0.71, 0.36);
        out.addPath(strokeOf(ring, stroke));
        out.addPath(strokeOf(check, stroke));
        break;
    }
    case Symbol::Qrcode: {
        const double finder = 0.38;
        const double eye = 0.13;
        const QPointF corners[] = {{0.04, 0.04}, {0.96 - finder, 0.04}, {0.04, 0.96 - finder}};
        for (const QPointF& c : corners) {
            QPainterPath frame;
            frame.addRoundedRect(
                QRectF(c.x() + half, c.y() + half, finder - stroke, finder - stroke), stroke * 0.8,
                stroke * 0.8);
            out.addPath(strokeOf(frame, stroke));
            const double inset = (finder - eye) / 2;
            out.addRoundedRect(QRectF(c.x() + inset, c.y() + inset, eye, eye), eye * 0.2,
                               eye * 0.2);
        }
        const double cell = 0.12;
        const QPointF cells[] = {
            {0.58, 0.58}, {0.84, 0.58}, {0.71, 0.71}, {0.58, 0.84}, {0.84, 0.84}};
        for (const QPointF& c : cells)
            out.addRoundedRect(QRectF(c.x(), c.y(), cell, cell), cell * 0.2, cell * 0.2);
        break;
    }
    case Symbol::PhotoOnRectangleAngled: {
        const double w = aspect(symbol);
        // Front photo, lower left.
        const QRectF front(0.04 + half, 0.3 + half, w * 0.74 - stroke, 0.66 - stroke);
        const double radius = 0.1;
        QPainterPath frontFrame;
        frontFrame.addRoundedRect(front, radius, radius);
        out.addPath(strokeOf(frontFrame, stroke));

        // The picture inside: a sun and two hills, kept clear of the frame.
        const QRectF inner = front.adjusted(half * 1.6, half * 1.6, -half * 1.6, -half * 1.6);
        QPainterPath clip;
        clip.addRoundedRect(inner, radius * 0.6, radius * 0.6);
        QPainterPath hills;
        hills.moveTo(inner.left(), inner.bottom());
        hills.lineTo(inner.left(), inner.top() + inner.height() * 0.78);
        hills.lineTo(inner.left() + inner.width() * 0.32, inner.top() + inner.height() * 0.42);
        hills.lineTo(inner.left() + inner.width() * 0.58, inner.top() + inner.height() * 0.72);
        hills.lineTo(inner.left() + inner.width() * 0.74, inner.top() + inner.height() * 0.56);
        hills.lineTo(inner.right(), inner.top() + inner.height() * 0.86);
        hills.lineTo(inner.right(), inner.bottom());
        hills.closeSubpath();
        out.addPath(hills.intersected(clip));
        const double sun = inner.height() * 0.13;
        out.addEllipse(
            QPointF(inner.left() + inner.width() * 0.72, inner.top() + inner.height() * 0.27), sun,
            sun);

        // The second picture behind, tilted, showing only where the front one leaves room.
        QPainterPath back;
        const QRectF backRect(-0.35 * w, -0.3, 0.7 * w, 0.58);
        back.addRoundedRect(backRect, radius, radius);
        QTransform place;
        place.translate(w * 0.6, 0.36);
        place.rotate(-12);
        QPainterPath backStroke = place.map(strokeOf(back, stroke));
        QPainterPath gap;
        gap.addRoundedRect(front.adjusted(-stroke * 1.6, -stroke * 1.6, stroke * 1.6, stroke * 1.6),
                           radius + stroke, radius + stroke);
        out.addPath(backStroke.subtracted(gap));
        break;
    }
    }
    return out;
}

// Boolean operations on paths are slow (the app icon took about 0.4 ms a size), and a
// drawing depends only on its symbol, its stroke and whether it is small: each is made once.
QPainterPath sharedSymbolPath(Symbol symbol, double stroke, double pixels) {
    const bool small = pixels < 24;
    const auto key = std::make_tuple(static_cast<int>(symbol), stroke, small);
    static std::mutex lock;
    static std::map<std::tuple<int, double, bool>, QPainterPath> made;
    const std::lock_guard<std::mutex> guard(lock);
    auto found = made.find(key);
    if (found == made.end())
        found = made.emplace(key, symbolPath(symbol, stroke, small ? 0 : 24)).first;
    return found->second;
}

double scaleOf(const QPainter& painter) {
    const QPaintDevice* device = painter.device();
    return device ? device->devicePixelRatioF() : 1.0;
}

// How a symbol is set: alone in its ink, or white on a tile (the application's green, or the
// tray's lighter one that stands out from a dark panel and a light one alike). With a badge,
// a dot at the top right corner, cut free of the rest by a gap.
enum class Look { Plain, AppTile, TrayTile };

// The tray's tile and badge, each about halfway between black and white in luminance so that
// a dark panel and a light one both leave them at better than 3:1, and white on them too.
const QColor& trayGreen() {
    static const QColor colour(0x33, 0x85, 0x5e);
    return colour;
}
const QColor& badgeOrange() {
    static const QColor colour(0xd9, 0x48, 0x1f);
    return colour;
}

class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(Symbol symbol, QColor colour, QFont::Weight weight, Look look, bool badge)
        : symbol(symbol)
        , colour(colour)
        , weight(weight)
        , look(look)
        , badge(badge) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        QColor ink = colour;
        if (mode == QIcon::Disabled)
            ink.setAlphaF(ink.alphaF() * 0.4f);

        const double side = std::min(rect.width(), rect.height());
        QRectF square(0, 0, side, side);
        square.moveCenter(QRectF(rect).center());
        // The badge's dot, and the gap around it that the rest leaves free.
        const QPointF dotCentre(square.right() - side * 0.2, square.top() + side * 0.2);
        const double dotRadius = side * 0.2;
        QPainterPath gap;
        gap.addEllipse(dotCentre, dotRadius + side * 0.08, dotRadius + side * 0.08);

        QRectF box = rect;
        if (look != Look::Plain) {
            QPainterPath tile;
            tile.addRoundedRect(square, side * 0.22, side * 0.22);
            if (badge)
                tile = tile.subtracted(gap);
            painter->setBrush(look == Look::AppTile ? theme::green() : trayGreen());
            painter->drawPath(tile);
            // The tray's drawing is small: it takes more of its tile.
            const double inset = side * (look == Look::TrayTile ? 0.13 : 0.17);
            box = square.adjusted(inset, inset, -inset, -inset);
            ink = Qt::white;
        }

        // Fit the drawing into the box keeping its proportions.
        const double ratio = aspect(symbol);
        double height = box.height();
        if (height * ratio > box.width())
            height = box.width() / ratio;
        const QPointF origin(box.center().x() - height * ratio / 2, box.center().y() - height / 2);
        QTransform toBox;
        toBox.translate(origin.x(), origin.y());
        toBox.scale(height, height);
        QPainterPath drawing =
            toBox.map(sharedSymbolPath(symbol, strokeShare(weight), height * scaleOf(*painter)));
        if (badge) {
            // On a tile the drawing keeps off the gap by a rim of the tile, or white would
            // meet the panel there.
            const double rim = look == Look::Plain ? 0 : side * 0.1;
            QPainterPath clearance;
            clearance.addEllipse(dotCentre, dotRadius + side * 0.08 + rim,
                                 dotRadius + side * 0.08 + rim);
            drawing = drawing.subtracted(clearance);
        }
        painter->setBrush(ink);
        painter->drawPath(drawing);
        if (badge) {
            painter->setBrush(look == Look::Plain ? ink : badgeOrange());
            QPainterPath dot;
            dot.addEllipse(dotCentre, dotRadius, dotRadius);
            painter->drawPath(dot);
        }
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // `size` is in device pixels here, as QIcon asks for it.
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            paint(&p, QRect(QPoint(0, 0), size), mode, state);
        }
        pm.setDevicePixelRatio(scale);
        return pm;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QIconEngine* clone() const override { return new SymbolIconEngine(*this); }

    QString key() const override { return QStringLiteral("oskeltra-symbol"); }

private:
    Symbol symbol;
    QColor colour;
    QFont::Weight weight;
    Look look;
    bool badge;
};

} // namespace

QIcon symbolIcon(Symbol symbol, const QColor& colour, QFont::Weight weight) {
    return QIcon(new SymbolIconEngine(symbol, colour, weight, Look::Plain, false));
}

QSize symbolSize(Symbol symbol, int pixelSize) {
    // A symbol stands about as tall as the text's pixel size.
    const int height = pixelSize;
    return QSize(static_cast<int>(std::lround(height * aspect(symbol))), height);
}

QIcon appIcon() {
    return QIcon(new SymbolIconEngine(Symbol::PhotoOnRectangleAngled, Qt::white, QFont::DemiBold,
                                      Look::AppTile, false));
}

QIcon symbolicAppIcon(const QColor& colour, bool attention) {
    return QIcon(new SymbolIconEngine(Symbol::PhotoOnRectangleAngled, colour, QFont::DemiBold,
                                      Look::Plain, attention));
}

QIcon drawnTrayIcon(bool attention) {
    return QIcon(new SymbolIconEngine(Symbol::PhotoOnRectangleAngled, Qt::white, QFont::DemiBold,
                                      Look::TrayTile, attention));
}

QIcon trayIcon(bool statusNotifierHost, bool attention) {
    // An XEmbed panel shows our pixels as they are, and so does a StatusNotifier host sent
    // pixels instead of a name; neither panel's colour is the palette's: the drawing reads
    // on a light panel and a dark one alike.
    if (!statusNotifierHost)
        return drawnTrayIcon(attention);
    return QIcon::fromTheme(attention ? QStringLiteral("oskeltra-attention-symbolic")
                                      : QStringLiteral("oskeltra-symbolic"),
                            drawnTrayIcon(attention));
}

} // namespace oskeltra
