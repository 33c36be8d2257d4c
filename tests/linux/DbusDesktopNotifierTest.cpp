/*
 * Drives a DbusDesktopNotifier against a private bus and a fake notification server, then compares
 * the text records the fake kept with the expected ones. NotifierBus starts the bus, opens a
 * connection of its own for reading records and triggering clicks, and diverts the adapter's log
 * lines into a vector. Showing a notice only starts work that goes on in the event loop, so the
 * tests spin the loop until the shown id, the record, the log or the chosen actions change. Other
 * cases cover a server without buttons, no server, no bus and a bus that stays mute.
 */
#include "platform/linux/DbusDesktopNotifier.h"

#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace oskeltra {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::PrivateBus;
using test::recordedEvents;
using test::spinFor;
using test::spinUntil;

const QString serverName = QStringLiteral("org.freedesktop.Notifications");
constexpr auto noticeLimit = 5s;
// Long enough for a call made by mistake to reach the fake.
constexpr auto calm = 300ms;

DesktopNotifier::Notice notice(const std::string& body) {
    return {"Oskeltra", body, "打开Oskeltra", "重试"};
}

// Builds the whole record expected for one notice, so a comparison covers every field at once.
// With "0", "三", no buttons and id "1" it gives
// "Notify|Oskeltra|0|oskeltra|Oskeltra|三||desktop-entry=oskeltra,urgency=byte 1|-1 -> 1".
QString notified(const QString& replaces, const QString& body, const QString& buttons,
                 const QString& id) {
    // The four texts go in through one arg() call, which fills all places in a single pass;
    // chained calls would also replace a "%2" found inside an inserted text.
    return QStringLiteral("Notify|Oskeltra|%1|oskeltra|Oskeltra|%2|%3|"
                          "desktop-entry=oskeltra,urgency=byte 1|-1 -> %4")
        .arg(replaces, body, buttons, id);
}

// One event a line, readable in a failure's message.
std::string lines(const QStringList& events) {
    return events.join(QLatin1Char('\n')).toStdString();
}

// Key and label alternate, and the labels must stay the same as those notice() passes.
const QString withButtons = QString::fromUtf8("default,打开Oskeltra,retry,重试");

// The lines the adapter writes to the maintainers' log, while a test runs.
std::vector<QString>* dbusLines = nullptr;

// Qt takes a plain function pointer here, so the handler cannot capture the fixture and reaches
// its vector through dbusLines. Messages of other categories are dropped while it is installed.
void keepDbusLines(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (dbusLines && context.category && QByteArray(context.category) == "oskeltra.dbus")
        dbusLines->push_back(message);
}

class NotifierBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        bus = std::make_unique<PrivateBus>(directory.path());
        ASSERT_TRUE(bus->isRunning());
        own = bus->connect();
        ASSERT_TRUE(own->isConnected());
        // The program's name, which the notice goes out under.
        savedName = QCoreApplication::applicationName();
        // Set before any notifier exists, because the expected records name "Oskeltra" as the
        // sender.
        QCoreApplication::setApplicationName(QStringLiteral("Oskeltra"));
        dbusLines = &logged;
        QLoggingCategory::setFilterRules(QStringLiteral("oskeltra.dbus=true"));
        previous = qInstallMessageHandler(keepDbusLines);
    }
    // The notifier goes first, while the bus still runs and its log lines are still caught. The
    // handler is taken out before dbusLines is cleared, and the last turn of the loop delivers
    // what the destroyed objects left queued.
    void TearDown() override {
        notifier.reset();
        server.reset();
        own.reset();
        bus.reset();
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        dbusLines = nullptr;
        QCoreApplication::setApplicationName(savedName);
        QCoreApplication::processEvents();
    }

    // Left out by the tests that need a bus with no notification server on it.
    void startServer(QStringList options = {}) {
        server = std::make_unique<FakeService>(QStringLiteral(OSKELTRA_FAKE_NOTIFICATIONS),
                                               bus->address(), std::move(options));
        ASSERT_TRUE(server->isReady());
    }
    void makeNotifier() {
        // Takes the bus by address, so the notifier makes its own connection and shares none with
        // the fixture.
        notifier = std::make_unique<DbusDesktopNotifier>(bus->address());
        notifier->onAction([this](DesktopNotifier::Action action) { chosen.push_back(action); });
    }
    QStringList events() { return recordedEvents(*own, serverName); }
    // Waits until the record holds `count` events, then a while longer for any beyond.
    QStringList settleOn(int count) {
        // The result is dropped on purpose: after a time-out the caller compares the incomplete
        // record and its failure prints the lines that did arrive.
        spinUntil([&] { return events().size() >= count; }, noticeLimit);
        spinFor(calm);
        return events();
    }
    // Plays the user's click by asking the fake's control object over our own connection. The
    // reply only shows that the fake took the call; the notifier hears of the click through the
    // event loop, so callers spin afterwards.
    void invoke(uint id, const QString& key) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            serverName, QStringLiteral("/org/oskeltra/Control"),
            QStringLiteral("org.oskeltra.Control"), QStringLiteral("Invoke"));
        call << id << key;
        ASSERT_EQ(own->call(call).type(), QDBusMessage::ReplyMessage);
    }

    QTemporaryDir directory;
    std::unique_ptr<PrivateBus> bus;
    std::optional<QDBusConnection> own;
    std::unique_ptr<FakeService> server;
    std::unique_ptr<DbusDesktopNotifier> notifier;
    std::vector<DesktopNotifier::Action> chosen;
    std::vector<QString> logged;
    // Null makes qInstallMessageHandler go back to Qt's default handler, which is what TearDown
    // passes if SetUp stopped before saving one.
    QtMessageHandler previous = nullptr;
    QString savedName;
};

TEST_F(NotifierBus, ShowsOneNoticeReplacesItInPlaceAndWithdrawsIt) {
    startServer();
    makeNotifier();
    notifier->show(notice("照片服务已停止。"));
    // The id is known only once the server has answered. Waiting for it lets the second notice
    // name "1" as the one it replaces instead of "0".
    ASSERT_TRUE(spinUntil([&] { return notifier->shownId() != 0; }, noticeLimit));
    notifier->show(notice("照片服务启动失败。"));
    // Three events are the capability query and both notices, so the withdrawal surely comes after
    // the second notice and the expected order is fixed.
    ASSERT_TRUE(spinUntil([&] { return events().size() >= 3; }, noticeLimit));
    notifier->withdraw();
    EXPECT_EQ(
        lines(settleOn(4)),
        lines(QStringList{QStringLiteral("GetCapabilities"),
                          notified("0", QString::fromUtf8("照片服务已停止。"), withButtons, "1"),
                          notified("1", QString::fromUtf8("照片服务启动失败。"), withButtons, "1"),
                          QStringLiteral("Close|1")}));
    EXPECT_EQ(notifier->shownId(), 0u);
    EXPECT_TRUE(logged.empty());
}

TEST_F(NotifierBus, FinishingClosesTheNoticeBeforeItReturns) {
    startServer();
    makeNotifier();
    notifier->show(notice("照片服务已停止。"));
    ASSERT_TRUE(spinUntil([&] { return notifier->shownId() != 0; }, noticeLimit));
    const uint id = notifier->shownId();
    // The process ends right after: nothing may be left for the event loop to send.
    notifier->finish();
    // No spinUntil or spinFor stands between finish() and this check, so a Close merely queued for
    // later would fail it.
    EXPECT_TRUE(events().contains(QStringLiteral("Close|%1").arg(id))) << lines(events());
    EXPECT_EQ(notifier->shownId(), 0u);
}

TEST_F(NotifierBus, AServerWithoutButtonsGetsNoneAndWhatIsAskedBeforeTheBusIsUpCoalesces) {
    startServer({QStringLiteral("--no-actions")});
    makeNotifier();
    // All asked before the connection is made: only the last reaches the server.
    notifier->show(notice("一"));
    notifier->show(notice("二"));
    notifier->withdraw();
    notifier->show(notice("三"));
    // Two events are expected, the capability query and one notice. It replaces "0" since nothing
    // was shown before it, and its button field is empty.
    EXPECT_EQ(lines(settleOn(2)),
              lines(QStringList{QStringLiteral("GetCapabilities"),
                                notified("0", QString::fromUtf8("三"), "", "1")}));
}

TEST_F(NotifierBus, NoticeWithdrawnBeforeTheBusIsUpIsNeverShown) {
    startServer();
    makeNotifier();
    notifier->show(notice("一"));
    notifier->withdraw();
    // There is no event to wait for when nothing should happen, so the test gives a mistaken call
    // twice the usual time to arrive.
    spinFor(calm * 2);
    // Not even the capability query may go out when no notice is left to show.
    EXPECT_EQ(events(), QStringList{});
}

TEST_F(NotifierBus, TheUsersChoiceComesBackAndAClosedNoticeIsNotTakenBackAgain) {
    startServer();
    makeNotifier();
    notifier->show(notice("照片服务已停止。"));
    ASSERT_TRUE(spinUntil([&] { return notifier->shownId() != 0; }, noticeLimit));
    const uint id = notifier->shownId();
    invoke(id, QStringLiteral("retry"));
    ASSERT_TRUE(spinUntil([&] { return !chosen.empty(); }, noticeLimit));
    EXPECT_EQ(chosen, std::vector<DesktopNotifier::Action>{DesktopNotifier::Action::Retry});
    // The server closed it on the click: nothing of ours is left to close.
    ASSERT_TRUE(spinUntil([&] { return notifier->shownId() == 0; }, noticeLimit));
    notifier->withdraw();
    // Another notice is a new one; its default action opens the window.
    notifier->show(notice("照片服务启动失败。"));
    ASSERT_TRUE(spinUntil([&] { return notifier->shownId() != 0; }, noticeLimit));
    invoke(notifier->shownId(), QStringLiteral("default"));
    // A click on a notice of someone else's is none of ours.
    invoke(id + 100, QStringLiteral("default"));
    // Waits for two choices and then spins on, so that a third one, from the foreign id, would
    // show up in the comparison.
    ASSERT_TRUE(spinUntil([&] { return chosen.size() >= 2; }, noticeLimit));
    spinFor(calm);
    EXPECT_EQ(chosen, (std::vector<DesktopNotifier::Action>{DesktopNotifier::Action::Retry,
                                                            DesktopNotifier::Action::Open}));
    const QStringList seen = events();
    SCOPED_TRACE(lines(seen));
    EXPECT_FALSE(seen.contains(QStringLiteral("Close|%1").arg(id)));
    // The "0" shows that the closed notice was not named as one to replace, and id + 1 that the
    // server made a new one.
    EXPECT_TRUE(seen.contains(notified("0", QString::fromUtf8("照片服务启动失败。"), withButtons,
                                       QString::number(id + 1))));
}

TEST_F(NotifierBus, WithoutANotificationServerNothingIsShownAndTheLogSaysSoOnce) {
    makeNotifier();
    notifier->show(notice("一"));
    // The first failure must be logged before more is asked; the later calls then show that the
    // line is not repeated.
    ASSERT_TRUE(spinUntil([&] { return !logged.empty(); }, noticeLimit));
    notifier->show(notice("二"));
    notifier->withdraw();
    notifier->show(notice("三"));
    spinFor(calm * 2);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged.front().startsWith(QStringLiteral("no notification shown: ")))
        << logged.front().toStdString();
    EXPECT_EQ(notifier->shownId(), 0u);
}

TEST_F(NotifierBus, WithoutABusTheLogSaysSoOnce) {
    // Nothing listens at this path in the temporary directory, so the connection itself fails,
    // unlike the case above where the bus is up and only the server is absent.
    notifier = std::make_unique<DbusDesktopNotifier>(
        QStringLiteral("unix:path=%1/nobody-listens").arg(directory.path()));
    notifier->show(notice("一"));
    ASSERT_TRUE(spinUntil([&] { return !logged.empty(); }, noticeLimit));
    notifier->show(notice("二"));
    spinFor(calm);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged.front().startsWith(QStringLiteral("no session bus: ")))
        << logged.front().toStdString();
}

// A bus that takes the connection and never says a word: the main thread goes on.
TEST_F(NotifierBus, ABusThatNeverAnswersDoesNotHoldTheMainThread) {
    QLocalServer silent;
    const QString path = directory.filePath(QStringLiteral("silent"));
    ASSERT_TRUE(silent.listen(path));
    // The sockets belong to the server as its children; the pointers are kept only to hang up on
    // them later.
    std::vector<QLocalSocket*> accepted;
    QObject::connect(&silent, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* socket = silent.nextPendingConnection())
            accepted.push_back(socket);
    });
    notifier = std::make_unique<DbusDesktopNotifier>(QStringLiteral("unix:path=") + path);
    notifier->show(notice("一"));
    // The connection is being made elsewhere while this thread's loop turns and takes it.
    ASSERT_TRUE(spinUntil([&] { return !accepted.empty(); }, noticeLimit));
    bool turned = false;
    // A zero timer fires only when this thread's loop turns, so it would stay unfired if
    // connecting held the thread.
    QTimer::singleShot(0, [&] { turned = true; });
    EXPECT_TRUE(spinUntil([&] { return turned; }, noticeLimit));
    // Gone while still connecting; the connection ends when the bus hangs up.
    notifier.reset();
    for (QLocalSocket* socket : accepted)
        socket->abort();
    // Gives the abandoned connection attempt time to end; with its notifier gone, it must not
    // write a "no session bus" line.
    spinFor(calm);
    EXPECT_TRUE(logged.empty());
}

} // namespace
} // namespace oskeltra
