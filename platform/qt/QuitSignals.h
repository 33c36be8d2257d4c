#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace oskeltra {

class QuitSignalPipe;

// SIGTERM, SIGINT and SIGHUP become one queued `quitRequested` on the main thread.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void quitRequested();

private:
    std::unique_ptr<QuitSignalPipe> pipe;
    QSocketNotifier* notifier = nullptr;
};

} // namespace oskeltra
