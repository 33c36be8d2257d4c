#pragma once

#include <QColor>
#include <QList>
#include <QPaintDevice>
#include <QPainterPath>
#include <QSize>
#include <memory>

class QPaintEngine;

namespace oskeltra {

// A paint device that keeps what is painted on it as filled outlines, so that a drawing
// made for the screen can be written out as vectors. It understands solid fills only;
// anything else marks the recording as incomplete rather than dropping it silently.
class PathRecorder : public QPaintDevice {
public:
    struct Fill {
        QPainterPath path; // in device coordinates
        QColor colour;
    };

    explicit PathRecorder(QSize size);
    ~PathRecorder() override;

    QPaintEngine* paintEngine() const override;

    QSize size() const { return extent; }
    const QList<Fill>& fills() const { return recorded; }
    // False once something was painted that a list of solid fills cannot hold.
    bool complete() const { return !unsupported; }

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    class Engine;
    friend class Engine;

    QSize extent;
    QList<Fill> recorded;
    bool unsupported = false;
    std::unique_ptr<Engine> engine;
};

} // namespace oskeltra
