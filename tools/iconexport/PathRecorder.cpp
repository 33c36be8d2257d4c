/*
 * Records painting as a list of coloured outlines. QPainter asks the device for its engine, passes
 * it state changes through updateState and shapes through drawPath or drawPolygon, and the engine
 * appends each solid fill to the device's list. What the list cannot hold sets a flag that is not
 * reset here, and begin keeps earlier fills, so a second painting session adds to the first.
 */
#include "tools/iconexport/PathRecorder.h"

#include <QPaintEngine>
#include <QPolygonF>
#include <QTransform>

namespace oskeltra {

class PathRecorder::Engine : public QPaintEngine {
public:
    explicit Engine(PathRecorder& device)
        : QPaintEngine(AllFeatures)
        , device(device) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }

    void updateState(const QPaintEngineState& state) override {
        const DirtyFlags flags = state.state();
        // Only the flagged parts are copied; the others keep their last values, which drawPath
        // relies on.
        if (flags & DirtyBrush)
            brush = state.brush();
        if (flags & DirtyPen)
            pen = state.pen();
        if (flags & DirtyTransform)
            transform = state.transform();
        if (flags & (DirtyClipPath | DirtyClipRegion | DirtyClipEnabled)) {
            // A clip would have to be applied to every later path; nothing of ours clips.
            if (state.isClipEnabled() && state.clipOperation() != Qt::NoClip)
                device.unsupported = true;
        }
    }

    void drawPath(const QPainterPath& path) override {
        // An outline marks the recording incomplete, but the shape's fill is still recorded below.
        if (pen.style() != Qt::NoPen)
            device.unsupported = true;
        if (brush.style() == Qt::NoBrush)
            return;
        if (brush.style() != Qt::SolidPattern) {
            device.unsupported = true;
            return;
        }
        // Mapped at once, because the transform may differ by the next shape.
        device.recorded.push_back({transform.map(path), brush.color()});
    }

    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        QPainterPath path;
        path.addPolygon(QPolygonF(QList<QPointF>(points, points + count)));
        if (mode != PolylineMode)
            path.closeSubpath();
        path.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
        drawPath(path);
    }

    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {
        device.unsupported = true;
    }

    Type type() const override { return User; }

private:
    PathRecorder& device;
    QBrush brush;
    QPen pen;
    QTransform transform;
};

PathRecorder::PathRecorder(QSize size)
    : extent(size)
    , engine(std::make_unique<Engine>(*this)) {}

// Defined here because destroying the unique_ptr needs the complete Engine, which the header only
// declares.
PathRecorder::~PathRecorder() = default;

QPaintEngine* PathRecorder::paintEngine() const {
    return engine.get();
}

int PathRecorder::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth:
        return extent.width();
    case PdmHeight:
        return extent.height();
    case PdmWidthMM:
        // Whole-number form of 25.4 / 96, matching the 96 dpi reported below: 96 pixels give 25 mm
        // after truncation.
        return extent.width() * 254 / 960;
    case PdmHeightMM:
        return extent.height() * 254 / 960;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return 96;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
    case PdmNumColors:
        return 0;
    case PdmDepth:
        return 32;
    }
    return 0;
}

} // namespace oskeltra
