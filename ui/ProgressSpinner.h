#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QWidget>

namespace oskeltra {

// An indeterminate progress indicator: spokes whose brightness runs round. It animates
// only while it is visible.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QColor colour, int side = 32, QWidget* parent = nullptr);

    bool isAnimating() const { return timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QColor colour;
    QBasicTimer timer;
    int step = 0;
};

} // namespace oskeltra
