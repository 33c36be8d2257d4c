#include "bench/ProbedApplication.h"

#include "bench/Probe.h"

#include <QTimer>
#include <QWidget>

namespace oskeltra::bench {

ProbedApplication::ProbedApplication(int& argc, char** argv)
    : QApplication(argc, argv) {
    report("qapp", monotonicNs());
}

bool ProbedApplication::notify(QObject* receiver, QEvent* event) {
    const bool paint = event->type() == QEvent::Paint && receiver->isWidgetType();
    const bool handled = QApplication::notify(receiver, event);
    if (!paint)
        return handled;
    auto* widget = static_cast<QWidget*>(receiver);
    if (window && !frameScheduled && widget->window() == window()) {
        lastPaint = monotonicNs();
        // The window's children paint in the same pass; the frame ends with the last of them.
        frameScheduled = true;
        QTimer::singleShot(0, this, [this] {
            if (firstFrame)
                firstFrame(lastPaint);
            window = nullptr;
        });
    } else if (window && frameScheduled && widget->window() == window()) {
        lastPaint = monotonicNs();
    }
    if (afterPaint)
        afterPaint(widget);
    return handled;
}

} // namespace oskeltra::bench
