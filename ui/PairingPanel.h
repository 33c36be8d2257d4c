#pragma once

#include "ui/ViewState.h"

#include <QImage>
#include <QWidget>

namespace oskeltra {

class ProgressSpinner;
class QrCodeView;
class SymbolView;

// The white 210 x 210 backing with at most one of: the QR image, a progress indicator
// or a symbol.
class PairingPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 210;

    explicit PairingPanel(QWidget* parent = nullptr);

    void setContent(PairingContent content, const QImage& image);

    QrCodeView* qrCode() const { return code; }
    ProgressSpinner* spinner() const { return progress; }
    SymbolView* symbol() const { return symbolView; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QrCodeView* code;
    ProgressSpinner* progress;
    SymbolView* symbolView;
};

} // namespace oskeltra
