#pragma once

#include <QWidget>

namespace oskeltra {

// A one-point separator line. Drawn on whole device pixels at any scale factor: a line of
// 1.25 or 1.75 device pixels would otherwise be blended away or dropped altogether.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr);

    void setColour(const QColor& next);
    const QColor& colour() const { return ink; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor ink;
};

} // namespace oskeltra
