#pragma once

#include <QPushButton>

namespace oskeltra {

// A filled push button in the window's green with white text: the one main action of
// its place. Paints itself so it looks the same under any widget style.
class ProminentButton : public QPushButton {
    Q_OBJECT
public:
    enum class Size { Regular, Large };

    explicit ProminentButton(Size size = Size::Regular, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Size size;
};

} // namespace oskeltra
