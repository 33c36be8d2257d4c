#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>

// GCC says -fsanitize=thread with __SANITIZE_THREAD__, clang only through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define OSKELTRA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSKELTRA_THREAD_SANITIZER 1
#endif
#endif

#if defined(OSKELTRA_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace oskeltra {

QtMainQueue::QtMainQueue()
    : context(std::make_unique<QObject>()) {
    // The receiver's thread decides where queued work runs.
    if (auto* app = QCoreApplication::instance(); app && context->thread() != app->thread())
        context->moveToThread(app->thread());
}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> work) {
#if defined(OSKELTRA_THREAD_SANITIZER)
    // Qt hands the work over under its own lock, which ThreadSanitizer cannot see: Qt is not
    // instrumented. Say where the hand-over happens, and keep Qt's copying of the work into
    // its event out of sight, so only real races of ours are reported.
    void* handOver = context.get();
    auto run = [handOver, work = std::move(work)] {
        __tsan_acquire(handOver);
        work();
    };
    __tsan_release(handOver);
    __tsan_ignore_thread_begin();
    QMetaObject::invokeMethod(context.get(), std::move(run), Qt::QueuedConnection);
    __tsan_ignore_thread_end();
#else
    QMetaObject::invokeMethod(context.get(), std::move(work), Qt::QueuedConnection);
#endif
}

} // namespace oskeltra
