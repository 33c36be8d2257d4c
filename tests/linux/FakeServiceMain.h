#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace oskeltra::fake {

// What a fake service was asked, for the test to read back over the bus.
class Recorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.oskeltra.Recorder")
public:
    QStringList events;
public Q_SLOTS:
    QStringList Events() const { return events; }
};

inline constexpr auto recorderPath = "/org/oskeltra/Recorder";

// Connects to the bus at `address`, exports the recorder, takes `name` and says "ready" on
// standard output; the fake ends when its standard input closes (the test is gone).
inline bool serve(QDBusConnection& bus, const QString& name, Recorder& recorder) {
    if (!bus.isConnected() ||
        !bus.registerObject(recorderPath, &recorder, QDBusConnection::ExportAllSlots))
        return false;
    if (!bus.registerService(name))
        return false;
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(input, &QSocketNotifier::activated, qApp, [input] {
        char buffer[64];
        const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Only the end of input means the test is gone; an interrupted or empty read does not.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            input->setEnabled(false);
            QCoreApplication::exit(0);
        }
    });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return true;
}

} // namespace oskeltra::fake
