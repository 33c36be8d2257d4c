#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>

namespace oskeltra {

QtMainQueue::QtMainQueue()
    : context(std::make_unique<QObject>()) {
    // The receiver's thread decides where queued work runs.
    if (auto* app = QCoreApplication::instance(); app && context->thread() != app->thread())
        context->moveToThread(app->thread());
}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> work) {
    QMetaObject::invokeMethod(context.get(), std::move(work), Qt::QueuedConnection);
}

} // namespace oskeltra
