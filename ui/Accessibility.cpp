/*
 * Chooses what assistive tools see for the window's own widgets. Once installed, the factory is
 * asked by Qt for an interface to a widget: it answers with a filtered container, an image or a
 * separator, or with null to leave the widget to Qt's other sources. The containers compute their
 * children from the live widget tree on each query, so they hold no state that could go stale.
 */
#include "ui/Accessibility.h"

#include "ui/Divider.h"
#include "ui/LibraryView.h"
#include "ui/PairingPanel.h"
#include "ui/QrCodeView.h"
#include "ui/SymbolView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace oskeltra {

namespace {

// A container whose tree holds only the children shown, and no decoration: a hidden
// button is neither read out nor reachable by an assistive tool's action.
class ShownChildren : public QAccessibleWidget {
public:
    ShownChildren(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role) {}

    int childCount() const override { return int(shown().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> list = shown();
        if (index < 0 || index >= list.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(list.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || !child->object())
            return -1;
        // An object that is no widget casts to null, which the list never holds, so the result is
        // -1.
        return int(shown().indexOf(qobject_cast<QWidget*>(child->object())));
    }

private:
    // childCount, child and indexOfChild all use this list, so their indices agree: with three
    // buttons and the middle one hidden, the count is 2 and index 1 is the third button. isHidden
    // concerns the widget itself, so children of an invisible parent still count.
    QList<QWidget*> shown() const {
        QList<QWidget*> list;
        for (QObject* o : widget()->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            // The symbols only echo the text beside them: a screen reader would announce
            // empty panels.
            if (w && !w->isWindow() && !w->isHidden() && !qobject_cast<SymbolView*>(w))
                list.append(w);
        }
        return list;
    }
};

class CodeImage : public QAccessibleWidget, public QAccessibleImageInterface {
public:
    explicit CodeImage(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Graphic) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The result is a void pointer, so the cast must first select the image base; its address
        // may differ from that of the object.
        if (type == QAccessible::ImageInterface)
            return static_cast<QAccessibleImageInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString imageDescription() const override { return widget()->accessibleName(); }
    QSize imageSize() const override { return widget()->size(); }
    QPoint imagePosition() const override { return widget()->mapToGlobal(QPoint(0, 0)); }
};

bool insideView(const QWidget* widget) {
    // Starts at the parent, so the view does not count as inside itself; factory matches it
    // earlier.
    for (const QWidget* w = widget->parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<const LibraryView*>(w))
            return true;
    return false;
}

QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (qobject_cast<QrCodeView*>(widget))
        return new CodeImage(widget);
    if (qobject_cast<Divider*>(widget))
        return new QAccessibleWidget(widget, QAccessible::Separator);
    if (qobject_cast<LibraryView*>(widget) || qobject_cast<PairingPanel*>(widget))
        return new ShownChildren(widget, QAccessible::Pane);
    // From here on only plain QWidget containers matter; labels, buttons and the like keep Qt's
    // own interfaces.
    if (className != QLatin1String("QWidget"))
        return nullptr;
    // The plain top-level widget that holds the view is the application's window.
    if (widget->isWindow() &&
        widget->findChild<LibraryView*>(QString(), Qt::FindDirectChildrenOnly))
        return new ShownChildren(widget, QAccessible::Window);
    // Covers the view's plain panels, so that their hidden buttons drop out of the tree too.
    if (insideView(widget))
        return new ShownChildren(widget, QAccessible::Pane);
    return nullptr;
}

} // namespace

void installAccessibility() {
    // The static's initialiser runs on the first call only, so further views do not install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace oskeltra
