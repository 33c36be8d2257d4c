#include "ui/PairingPanel.h"

#include "ui/ProgressSpinner.h"
#include "ui/QrCodeView.h"
#include "ui/SymbolView.h"
#include "ui/Texts.h"
#include "ui/Theme.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

namespace oskeltra {

namespace {

// A rounded rectangle whose corners blend into the sides (no visible kink where the arc
// meets the straight edge), like the system's continuous corners.
QPainterPath continuousRoundedRect(const QRectF& r, double radius) {
    const double reach = radius * 1.28; // where the curve leaves the straight side
    const double pull = radius * 0.36;  // control points closer to the corner than an arc's
    QPainterPath path;
    path.moveTo(r.left() + reach, r.top());
    path.lineTo(r.right() - reach, r.top());
    path.cubicTo(r.right() - pull, r.top(), r.right(), r.top() + pull, r.right(), r.top() + reach);
    path.lineTo(r.right(), r.bottom() - reach);
    path.cubicTo(r.right(), r.bottom() - pull, r.right() - pull, r.bottom(), r.right() - reach,
                 r.bottom());
    path.lineTo(r.left() + reach, r.bottom());
    path.cubicTo(r.left() + pull, r.bottom(), r.left(), r.bottom() - pull, r.left(),
                 r.bottom() - reach);
    path.lineTo(r.left(), r.top() + reach);
    path.cubicTo(r.left(), r.top() + pull, r.left() + pull, r.top(), r.left() + reach, r.top());
    path.closeSubpath();
    return path;
}

} // namespace

PairingPanel::PairingPanel(QWidget* parent)
    : QWidget(parent)
    , code(new QrCodeView(this))
    , progress(new ProgressSpinner(QColor(0, 0, 0, 150), 32, this))
    , symbolView(new SymbolView(Symbol::Qrcode, 47, QFont::Light, theme::green(), this)) {
    setFixedSize(side, side);
    code->setObjectName(QStringLiteral("qrCode"));
    code->setAccessibleName(theme::tr(viewtexts::pairingCodeImage));
    progress->setObjectName(QStringLiteral("progress"));
    symbolView->setObjectName(QStringLiteral("pairingSymbol"));

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(code, 0, 0, Qt::AlignCenter);
    layout->addWidget(progress, 0, 0, Qt::AlignCenter);
    layout->addWidget(symbolView, 0, 0, Qt::AlignCenter);
    code->hide();
    progress->hide();
}

void PairingPanel::setContent(PairingContent content, const QImage& image) {
    // Hide first, so at no moment two of them are shown together.
    if (content != PairingContent::QrImage) {
        code->hide();
        code->setImage(QImage());
    }
    if (content != PairingContent::Progress)
        progress->hide();
    switch (content) {
    case PairingContent::Blank:
        symbolView->hide();
        break;
    case PairingContent::QrImage:
        symbolView->hide();
        code->setImage(image);
        code->setVisible(true);
        break;
    case PairingContent::Progress:
        symbolView->hide();
        progress->setVisible(true);
        break;
    case PairingContent::CheckmarkSymbol:
    case PairingContent::QrcodeSymbol:
        symbolView->setSymbol(content == PairingContent::CheckmarkSymbol ? Symbol::CheckmarkCircle
                                                                         : Symbol::Qrcode);
        symbolView->setVisible(true);
        break;
    }
}

void PairingPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(continuousRoundedRect(QRectF(rect()), 13));
}

} // namespace oskeltra

#include "moc_PairingPanel.cpp"
