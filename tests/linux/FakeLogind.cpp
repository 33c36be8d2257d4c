// A stand-in for logind's Inhibit, for tests. Each lock is the write end of a pipe whose
// read end stays here, so the lock's release shows as end of file.
// Usage: linux_fake_logind <bus address> [--fail]
#include "FakeServiceMain.h"

#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>

namespace oskeltra::fake {

class LoginManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    LoginManager(Recorder& recorder, bool fail)
        : recorder(recorder)
        , fail(fail) {}
public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        const int lock = ++locks;
        recorder.events
            << QStringLiteral("Inhibit|%1|%2|%3|%4|%5").arg(what, who, why, mode).arg(lock);
        int ends[2];
        if (fail || ::pipe2(ends, O_CLOEXEC) != 0) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("refused"));
            return {};
        }
        auto* watch = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(watch, &QSocketNotifier::activated, this, [this, watch, lock, fd = ends[0]] {
            char buffer[16];
            if (::read(fd, buffer, sizeof buffer) > 0)
                return;
            recorder.events << QStringLiteral("Released|%1").arg(lock);
            watch->setEnabled(false);
            ::close(fd);
            watch->deleteLater();
        });
        // The descriptor object holds its own duplicate; ours goes at once.
        QDBusUnixFileDescriptor handed(ends[1]);
        ::close(ends[1]);
        return handed;
    }

private:
    Recorder& recorder;
    bool fail;
    int locks = 0;
};

} // namespace oskeltra::fake

int main(int argc, char** argv) {
    using namespace oskeltra::fake;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    QDBusConnection bus = QDBusConnection::connectToBus(args[1], QStringLiteral("fake"));
    Recorder recorder;
    LoginManager manager(recorder, args.contains(QStringLiteral("--fail")));
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                            QDBusConnection::ExportAllSlots))
        return 1;
    if (!serve(bus, QStringLiteral("org.freedesktop.login1"), recorder))
        return 1;
    return app.exec();
}

#include "FakeLogind.moc"
// The shared main's too, in this unit: Qt's headers are parsed once.
#include "moc_FakeServiceMain.cpp"
