#pragma once

#include "platform/MainQueue.h"

#include <QObject>
#include <memory>

namespace oskeltra {

// Posts work to the GUI thread's event loop. Work still queued when the queue is
// destroyed is dropped.
class QtMainQueue : public MainQueue {
public:
    // Construct with the QApplication in place.
    QtMainQueue();
    ~QtMainQueue() override;

    void post(std::function<void()> work) override;

private:
    std::unique_ptr<QObject> context;
};

} // namespace oskeltra
