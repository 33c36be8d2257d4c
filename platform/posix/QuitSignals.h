#pragma once

#include "platform/QuitRequests.h"

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace oskeltra {

class QuitSignalPipe;

// SIGTERM, SIGINT and SIGHUP become one queued `quitRequested` on the main thread.
class QuitSignals : public QObject, public QuitRequests {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    void onQuit(std::function<void()> quit) override {
        connect(this, &QuitSignals::quitRequested, this, std::move(quit));
    }

Q_SIGNALS:
    void quitRequested();

private:
    std::unique_ptr<QuitSignalPipe> pipe;
    QSocketNotifier* notifier = nullptr;
};

} // namespace oskeltra
