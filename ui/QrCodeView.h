#pragma once

#include <QImage>
#include <QWidget>

namespace oskeltra {

// The pairing QR image stretched to 184 x 184 logical pixels, every source pixel a
// hard-edged block.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 184;

    explicit QrCodeView(QWidget* parent = nullptr);

    void setImage(const QImage& next);
    const QImage& image() const { return current; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage current;
};

} // namespace oskeltra
