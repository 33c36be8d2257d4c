#include "app/DesktopStyle.h"

#include "ui/Theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>
#include <cmath>
#include <memory>
#include <optional>

namespace oskeltra {

namespace {

// Stands for one standard icon of a style and asks the style for it on first use.
class DeferredIconEngine : public QIconEngine {
public:
    DeferredIconEngine(const QStyle* style, QStyle::StandardPixmap which, const QWidget* widget)
        : style(style)
        , which(which)
        , widget(const_cast<QWidget*>(widget)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // `size` is in device pixels here; QIcon's own call takes logical ones.
        return icon().pixmap(size / scale, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("oskeltra-deferred"); }
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    const QIcon& icon() {
        if (!made)
            made = style ? style->standardIcon(which, nullptr, widget.data()) : QIcon();
        return *made;
    }

    QPointer<const QStyle> style;
    QStyle::StandardPixmap which;
    QPointer<QWidget> widget;
    std::optional<QIcon> made;
};

bool keyboardFocus(const QStyleOption& option) {
    return (option.state & QStyle::State_HasFocus) &&
           (option.state & QStyle::State_KeyboardFocusChange);
}

// A shared_ptr, as it deletes what it was made with: QStyleOption's destructor is not
// virtual, so a unique_ptr to the base would leave a button's text behind.
template <typename T> std::shared_ptr<QStyleOption> copyAs(const QStyleOption& option) {
    if (const auto* typed = qstyleoption_cast<const T*>(&option))
        return std::make_shared<T>(*typed);
    return nullptr;
}

// A copy of the option without the focus, of its own type; nothing for a type not known
// here, whose copy as a plain option would be cut short.
std::shared_ptr<QStyleOption> withoutFocus(const QStyleOption& option) {
    std::shared_ptr<QStyleOption> copy = copyAs<QStyleOptionButton>(option);
    if (!copy)
        copy = copyAs<QStyleOptionFrame>(option);
    if (!copy && option.type == QStyleOption::SO_Default)
        copy = std::make_shared<QStyleOption>(option);
    if (copy)
        copy->state &= ~QStyle::State_HasFocus;
    return copy;
}

// The edge, and the focus ring two points wide over it, on top of what the base drew.
// The edge is one point at whole scale factors; at a fractional one it is two device pixels
// wide, so that at least one whole pixel of it shows unblended wherever it falls.
void drawEdge(QPainter* painter, const QStyleOption& option, double radius, bool focused) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    // What a point is in device pixels here: the screen's factor, or a render's.
    const double scale = std::abs(painter->deviceTransform().m22());
    const double width = scale == std::floor(scale) ? 1.0 : 2.0 / scale;
    const QRectF outer(option.rect);
    const double half = width / 2;
    painter->setPen(QPen(theme::controlBoundary(option.palette), width));
    painter->drawRoundedRect(outer.adjusted(half, half, -half, -half), radius, radius);
    if (focused) {
        painter->setPen(QPen(theme::focusRing(option.palette), 2));
        painter->drawRoundedRect(outer.adjusted(1, 1, -1, -1), radius, radius);
    }
    painter->restore();
}

} // namespace

DesktopStyle::DesktopStyle() = default;

void DesktopStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
    const bool edged = element == PE_PanelButtonCommand || element == PE_IndicatorCheckBox ||
                       element == PE_FrameLineEdit;
    if (!option || !painter || !(option->state & State_Enabled)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    if (element == PE_FrameFocusRect) {
        // The dotted or faint mark some styles put round a checkbox's label or a view's
        // current item.
        if (!(option->state & State_KeyboardFocusChange))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(theme::focusRing(option->palette), 1));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
        return;
    }
    if (!edged) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // A text field shows its focus whatever moved it there: the caret lives in it.
    const bool focused =
        element == PE_FrameLineEdit ? bool(option->state & State_HasFocus) : keyboardFocus(*option);
    // The base draws the control without its own, fainter focus mark.
    const std::shared_ptr<QStyleOption> plain = withoutFocus(*option);
    QProxyStyle::drawPrimitive(element, plain ? plain.get() : option, painter, widget);
    drawEdge(painter, *option, element == PE_IndicatorCheckBox ? 1.0 : 2.5, focused);
}

QIcon DesktopStyle::standardIcon(StandardPixmap which, const QStyleOption* option,
                                 const QWidget* widget) const {
    // An option describes the moment of the call; only calls without one can wait.
    if (option)
        return QProxyStyle::standardIcon(which, option, widget);
    return QIcon(new DeferredIconEngine(baseStyle(), which, widget));
}

} // namespace oskeltra
