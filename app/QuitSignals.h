#pragma once

#include <QObject>

class QSocketNotifier;

namespace oskeltra {

// SIGTERM, SIGINT and SIGHUP become one queued `quitRequested` on the main thread
// (self-pipe: the handler only writes a byte).
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void quitRequested();

private:
    QSocketNotifier* notifier = nullptr;
};

} // namespace oskeltra
