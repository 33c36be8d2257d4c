// A stand-in for the desktop portal's Inhibit, for tests.
// Usage: linux_fake_portal <bus address> [--fail | --hang | --late]
// --late answers each Inhibit 400 ms after it came.
#include "FakeServiceMain.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>
#include <QVariantMap>
#include <memory>
#include <vector>

namespace oskeltra::fake {

// The handle of one accepted Inhibit, exported at its own path. Close records that path, which a
// test can match with the last field of the Inhibit event.
class PortalRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    PortalRequest(QDBusConnection bus, QString path, Recorder& recorder)
        : bus(std::move(bus))
        , path(std::move(path))
        , recorder(recorder) {}
public Q_SLOTS:
    // This takes the object off the bus but does not delete it: PortalInhibit keeps owning it, so
    // the queued call still finds it alive. Afterwards the path is free to be registered again.
    void Close() {
        recorder.events << QStringLiteral("Close|%1").arg(path);
        // Not from inside QtDBus's own dispatch of this call, which holds its object lock.
        QMetaObject::invokeMethod(
            this, [this] { bus.unregisterObject(path); }, Qt::QueuedConnection);
    }

private:
    QDBusConnection bus;
    QString path;
    Recorder& recorder;
};

class PortalInhibit : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    // Answer replies at once with a handle, Fail refuses, Hang never replies, and Late replies
    // from a timer.
    enum class Mode { Answer, Fail, Hang, Late };
    PortalInhibit(QDBusConnection bus, Recorder& recorder, Mode mode)
        : bus(std::move(bus))
        , recorder(recorder)
        , mode(mode) {}
public Q_SLOTS:
    // The call is recorded before the mode is looked at, so refused and unanswered calls show up
    // in the events too.
    QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options) {
        const QVariant reason = options.value(QStringLiteral("reason"));
        const QVariant token = options.value(QStringLiteral("handle_token"));
        // A value that is not a string is recorded as such instead of being converted, so a wrong
        // D-Bus type is seen. A missing option gives an invalid variant and ends the same way.
        const auto text = [](const QVariant& v) {
            return v.metaType() == QMetaType::fromType<QString>() ? v.toString()
                                                                  : QStringLiteral("<not s>");
        };
        // The path the real portal derives from the caller's name and token.
        QString sender = message().service().mid(1);
        // A caller ":1.42" has lost its colon above and becomes "1_42" here; with the token "t1"
        // the path ends in "/1_42/t1".
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, text(token));
        recorder.events << QStringLiteral("Inhibit|%1|%2|%3|%4|%5")
                               .arg(window)
                               .arg(flags)
                               .arg(text(reason), text(token), path);
        if (mode == Mode::Fail) {
            // Sending the error also marks the call as answered, so QtDBus does not send the empty
            // path returned below.
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("refused"));
            return {};
        }
        if (mode == Mode::Hang) {
            // Without this, QtDBus would send the returned empty path as the reply. The caller is
            // left waiting until its own time-out.
            setDelayedReply(true);
            pending.push_back(message());
            return {};
        }
        if (mode == Mode::Late) {
            setDelayedReply(true);
            // Copied now, because message() is only valid while the call is being dispatched and
            // the timer fires later.
            const QDBusMessage call = message();
            // The request is exported only when the timer fires, so until then a Close on its path
            // finds no object.
            QTimer::singleShot(400, this, [this, call, path] {
                bus.send(publish(path)
                             ? call.createReply(QVariant::fromValue(QDBusObjectPath(path)))
                             : call.createErrorReply(QDBusError::InvalidArgs,
                                                     QStringLiteral("handle in use")));
            });
            return {};
        }
        // Registration fails while the path is taken, for example when one caller uses a token
        // again without closing its first request.
        if (!publish(path)) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("handle in use"));
            return {};
        }
        return QDBusObjectPath(path);
    }

private:
    // Exports the request before the caller is told of it, so that Close works as soon as the
    // reply arrives. If registration fails, the new object is simply destroyed.
    bool publish(const QString& path) {
        auto request = std::make_unique<PortalRequest>(bus, path, recorder);
        if (!bus.registerObject(path, request.get(), QDBusConnection::ExportAllSlots))
            return false;
        requests.push_back(std::move(request));
        return true;
    }

    QDBusConnection bus;
    Recorder& recorder;
    Mode mode;
    // Closed requests stay here as well, until the fake ends.
    std::vector<std::unique_ptr<PortalRequest>> requests;
    std::vector<QDBusMessage> pending;
};

} // namespace oskeltra::fake

int main(int argc, char** argv) {
    using namespace oskeltra::fake;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    // When several flags are given the last check wins: --late over --hang over --fail.
    auto mode = PortalInhibit::Mode::Answer;
    if (args.contains(QStringLiteral("--fail")))
        mode = PortalInhibit::Mode::Fail;
    if (args.contains(QStringLiteral("--hang")))
        mode = PortalInhibit::Mode::Hang;
    if (args.contains(QStringLiteral("--late")))
        mode = PortalInhibit::Mode::Late;

    QDBusConnection bus = QDBusConnection::connectToBus(args[1], QStringLiteral("fake"));
    Recorder recorder;
    PortalInhibit inhibit(bus, recorder, mode);
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &inhibit,
                            QDBusConnection::ExportAllSlots))
        return 1;
    // The name is taken after the object is exported, so whoever waits for the name or for "ready"
    // finds Inhibit in place.
    if (!serve(bus, QStringLiteral("org.freedesktop.portal.Desktop"), recorder))
        return 1;
    return app.exec();
}

#include "FakePortal.moc"
// The shared main's too, in this unit: Qt's headers are parsed once.
#include "moc_FakeServiceMain.cpp"
