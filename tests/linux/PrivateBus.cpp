/*
 * Starts private dbus-daemon processes and fake services for the tests, and waits on them with
 * time limits. startBuses builds two PrivateBus objects and opens one connection to each; a
 * FakeService is started with a bus address, and recordedEvents and waitForEvent read back what it
 * noted. The constructors signal failure by what they leave behind, an empty busAddress or a false
 * ready, so callers must check isRunning or isReady before going on.
 */
#include "PrivateBus.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>

namespace oskeltra::test {

namespace {

constexpr int startLimitMs = 10000;

// A session-type bus with no service activation, so nothing of the machine's own can answer.
constexpr auto configTemplate =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Shared by the PrivateBus objects of the process: Qt registers connections by name process-wide,
// and connectToBus with a name in use returns the existing connection, even one to another bus.
int connectionCounter = 0;

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    // Reaps the child before its QProcess is destroyed.
    process.waitForFinished(startLimitMs);
}

} // namespace

void dieWithParent(QProcess& process) {
    // Runs in the child between fork and exec, so it must be set before start(). Linux sends the
    // signal when the thread that started the child ends, so start children from a thread that
    // outlives them.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

PrivateBus::PrivateBus(const QString& directory) {
    const QString config = directory + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QString::fromUtf8(configTemplate).arg(directory).toUtf8()) < 0)
        return;
    file.close();

    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty())
        return;
    dieWithParent(daemon);
    daemon.setProcessChannelMode(QProcess::SeparateChannels);
    daemon.setStandardErrorFile(QProcess::nullDevice());
    // --nofork keeps the daemon our direct child, so that kill and the parent-death signal reach
    // it. With unix:dir the daemon picks the socket name itself, hence the printed address.
    daemon.start(program, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(startLimitMs))
        return;
    const QDeadlineTimer deadline(startLimitMs);
    // One read may bring part of a line, so this loops until a line feed is there. Passing the
    // remaining time keeps the whole wait within one limit instead of restarting it each turn.
    while (!daemon.canReadLine() && !deadline.hasExpired())
        daemon.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    if (daemon.canReadLine())
        busAddress = QString::fromUtf8(daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    for (const QString& name : connections)
        QDBusConnection::disconnectFromBus(name);
    stop(daemon);
}

QDBusConnection PrivateBus::connect() {
    const QString name = QStringLiteral("linux-test-%1").arg(++connectionCounter);
    // Noted before connecting, so the destructor drops the name even when the connection failed.
    connections << name;
    return QDBusConnection::connectToBus(busAddress, name);
}

FakeService::FakeService(const QString& program, const QString& busAddress, QStringList options) {
    dieWithParent(process);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, QStringList{busAddress} + options);
    if (!process.waitForStarted(startLimitMs))
        return;
    const QDeadlineTimer deadline(startLimitMs);
    // The state check ends the wait early when the service exits without a word.
    while (!process.canReadLine() && process.state() == QProcess::Running && !deadline.hasExpired())
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    // The first line on standard output must be exactly this; anything else leaves the service not
    // ready.
    ready = process.canReadLine() && process.readLine() == "ready\n";
}

FakeService::~FakeService() {
    stop(process);
}

QStringList recordedEvents(QDBusConnection& bus, const QString& service) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/oskeltra/Recorder"), QStringLiteral("org.oskeltra.Recorder"),
        QStringLiteral("Events"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, startLimitMs);
    // A failure becomes an entry of the list, so a failed comparison prints the reason and an
    // unreachable service is not mistaken for one with no events.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {QStringLiteral("<no answer: %1>").arg(reply.errorMessage())};
    return reply.arguments().first().toStringList();
}

bool waitForEvent(QDBusConnection& bus, const QString& service, const QString& event,
                  std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    for (;;) {
        // Asked before the deadline is looked at, so a limit of zero still reads the record once.
        // Events recorded before this call count too.
        if (recordedEvents(bus, service).contains(event))
            return true;
        if (deadline.hasExpired())
            return false;
        // Our own answers (the inhibitor's) are handled meanwhile.
        spinFor(std::chrono::milliseconds(20));
    }
}

void spinFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        // One last look after the limit, for a condition that came true since the test above.
        if (deadline.hasExpired())
            return done();
        spinFor(std::chrono::milliseconds(10));
    }
    return true;
}

void PrivateBuses::startBuses(const QString& directory) {
    // mkdir fails on an existing folder, so `directory` must be fresh. These assertions return
    // from this function alone; the caller has to check for a fatal failure itself.
    ASSERT_TRUE(QDir(directory).mkdir(QStringLiteral("session")));
    ASSERT_TRUE(QDir(directory).mkdir(QStringLiteral("system")));
    sessionBus = std::make_unique<PrivateBus>(directory + QStringLiteral("/session"));
    systemBus = std::make_unique<PrivateBus>(directory + QStringLiteral("/system"));
    ASSERT_TRUE(sessionBus->isRunning());
    ASSERT_TRUE(systemBus->isRunning());
    session = sessionBus->connect();
    system = systemBus->connect();
    ASSERT_TRUE(session->isConnected());
    ASSERT_TRUE(system->isConnected());
}

void PrivateBuses::stopBuses() {
    // Also works after a startBuses that stopped half-way: resetting an empty optional or null
    // pointer does nothing.
    session.reset();
    system.reset();
    sessionBus.reset();
    systemBus.reset();
}

} // namespace oskeltra::test
