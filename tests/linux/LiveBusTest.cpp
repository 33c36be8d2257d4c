#include "platform/linux/DbusBuses.h"
#include "tests/linux/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace oskeltra {
namespace {

// The session bus as a desktop may give it: a list whose first entry leads nowhere, the
// path of the live one escaped. QtDBus keeps the bus it makes for the whole process, so the
// address is set once, before anything asks for the bus.
TEST(LiveBus, ASessionBusThatAnswersIsHandedOverConnected) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    test::PrivateBus bus(directory.path());
    if (!bus.isRunning())
        GTEST_SKIP() << "no dbus-daemon here";
    std::string address = bus.address().toStdString();
    ASSERT_EQ(address.rfind("unix:path=", 0), 0u) << address;
    std::string escaped;
    for (const char c : address.substr(10))
        escaped += c == '/' ? std::string("%2f") : std::string(1, c);
    const std::string listed =
        "unix:path=" + directory.path().toStdString() + "/nothing-here;unix:path=" + escaped;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", listed.c_str(), 1);

    QObject context;
    std::optional<QDBusConnection> handed;
    dbus::whenConnected(QDBusConnection::SessionBus, &context,
                        [&](const QDBusConnection& connection) { handed = connection; });
    // Never at once: the answer comes through the event loop.
    EXPECT_FALSE(handed.has_value());
    ASSERT_TRUE(QTest::qWaitFor([&handed] { return handed.has_value(); }, 10000));
    ASSERT_TRUE(handed->isConnected());

    // A real question gets a real answer on it.
    bool answered = false;
    bool registered = false;
    auto* watcher = new QDBusPendingCallWatcher(
        handed->interface()->asyncCall(QStringLiteral("NameHasOwner"),
                                       QStringLiteral("org.freedesktop.DBus")),
        &context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context,
                     [&](QDBusPendingCallWatcher* call) {
                         QDBusPendingReply<bool> reply = *call;
                         answered = true;
                         registered = reply.isValid() && reply.value();
                     });
    EXPECT_TRUE(QTest::qWaitFor([&answered] { return answered; }, 10000));
    EXPECT_TRUE(registered);

    // A later user gets the same bus, also through the loop.
    QObject later;
    std::optional<QDBusConnection> again;
    dbus::whenConnected(QDBusConnection::SessionBus, &later,
                        [&](const QDBusConnection& connection) { again = connection; });
    EXPECT_FALSE(again.has_value());
    ASSERT_TRUE(QTest::qWaitFor([&again] { return again.has_value(); }, 10000));
    EXPECT_EQ(again->baseService(), handed->baseService());
}

} // namespace
} // namespace oskeltra

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
