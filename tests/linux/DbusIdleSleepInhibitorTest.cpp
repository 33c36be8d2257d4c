/*
 * Checks that DbusIdleSleepInhibitor takes a lock from the desktop portal, falls back to logind
 * when the portal gives none, and lets go of each lock exactly when it should. InhibitorBuses runs
 * two private buses with a fake service on each, and a Portal or Logind mode picks how that fake
 * behaves. Creating a lock hands out an id at once while the answer comes later through the event
 * loop, so most steps run create, wait until no request is pending, then release. The proof is in
 * the fakes' own records: a portal lock ends with a Close call, a logind lock with a Released line
 * once its descriptor is closed.
 */
#include "platform/linux/DbusIdleSleepInhibitor.h"

#include "PrivateBus.h"

#include <QDir>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this; posix_spawnp needs it to hand our environment to
// the child.
extern char** environ;

namespace oskeltra {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::PrivateBuses;
using test::recordedEvents;
using test::spinFor;
using test::spinUntil;
using test::waitForEvent;

const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString logindName = QStringLiteral("org.freedesktop.login1");
const std::string reason = "Oskeltra在线等待手机上传";
const QString reasonText = QString::fromStdString(reason);
// Everything but the lock's number, which the fake puts last: the first lock is recorded as this
// text followed by "1".
const QString logindInhibit =
    QStringLiteral("Inhibit|idle|Oskeltra|%1|block|").arg(QString::fromStdString(reason));

// Generous: the fakes see a released lock on their next turn of the event loop.
constexpr auto eventLimit = 5s;
// Long enough for a fake to notice a lock we had dropped by mistake.
constexpr auto settle = 300ms;

// The number is the fake's own count of locks, from 1 in each test, and not the id that create()
// returned.
QString released(int lock) {
    return QStringLiteral("Released|%1").arg(lock);
}

// The fields of the portal's "Inhibit|window|flags|reason|token|path" record.
QStringList portalCall(const QString& event) {
    // Gives six fields for an Inhibit record, with the reason at 3 and the request path at 5. This
    // holds only while the reason has no "|" in it.
    return event.split(QLatin1Char('|'));
}

// The descriptors of this process that an exec would pass on.
std::set<int> inheritableDescriptors() {
    std::set<int> open;
    // The entries are links, many of them to sockets and pipes, which QDir lists only when
    // QDir::System is given.
    const QStringList entries =
        QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const int fd = entry.toInt();
        // The descriptor that served to read the directory is in the list but closed by now, so
        // fcntl returns -1 and it is left out.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            open.insert(fd);
    }
    return open;
}

// Absent keeps the session bus but puts no portal on it, while NoSessionBus also gives the
// inhibitor a connection that was never made. The other modes start the fake, with an option for
// each except Answers.
enum class Portal { Answers, Absent, Fails, Hangs, Late, NoSessionBus };
enum class Logind { Answers, Absent, Fails, NoSystemBus };

// Two private buses, one standing in for the session bus and one for the system bus, with
// the fakes each case asks for, and our own connections to both.
class InhibitorBuses : public ::testing::Test, protected PrivateBuses {
protected:
    void SetUp() override {
        // Taken before the buses, the connections and the fakes exist, so whatever they or the
        // inhibitor open later counts as new.
        inheritableAtStart = inheritableDescriptors();
        ASSERT_TRUE(directory.isValid());
        // An assertion that fails inside startBuses leaves only that function; this wrapper ends
        // SetUp as well, and the test body is then not run.
        ASSERT_NO_FATAL_FAILURE(startBuses(directory.path()));
    }

    void TearDown() override {
        // Fakes first, then our connections and the buses.
        portal.reset();
        logind.reset();
        stopBuses();
    }

    void startPortal(Portal mode) {
        // The fake stays null in these two modes, which the NoLock test relies on to tell whether
        // there is a record to read.
        if (mode == Portal::Absent || mode == Portal::NoSessionBus)
            return;
        QStringList options;
        if (mode == Portal::Fails)
            options << QStringLiteral("--fail");
        if (mode == Portal::Hangs)
            options << QStringLiteral("--hang");
        if (mode == Portal::Late)
            options << QStringLiteral("--late");
        portal = std::make_unique<FakeService>(QStringLiteral(OSKELTRA_FAKE_PORTAL),
                                               sessionBus->address(), options);
        // Waiting for the fake here keeps a slow start from looking like an absent portal.
        ASSERT_TRUE(portal->isReady());
    }

    void startLogind(Logind mode) {
        if (mode == Logind::Absent || mode == Logind::NoSystemBus)
            return;
        QStringList options;
        if (mode == Logind::Fails)
            options << QStringLiteral("--fail");
        logind = std::make_unique<FakeService>(QStringLiteral(OSKELTRA_FAKE_LOGIND),
                                               systemBus->address(), options);
        ASSERT_TRUE(logind->isReady());
    }

    // A short time-out keeps the hanging-portal case quick.
    std::unique_ptr<DbusIdleSleepInhibitor> makeInhibitor(Portal portalMode = Portal::Answers,
                                                          Logind logindMode = Logind::Answers) {
        // No connection was ever opened under this name, so Qt gives back one that is not
        // connected.
        const QDBusConnection none(QStringLiteral("linux-test-no-bus"));
        // The modes must match those given to startPortal and startLogind, since only here does a
        // missing bus turn into an unconnected connection.
        return std::make_unique<DbusIdleSleepInhibitor>(
            portalMode == Portal::NoSessionBus ? none : *session,
            logindMode == Logind::NoSystemBus ? none : *system, 500ms);
    }

    // The answers come through our event loop: turns it until none is outstanding.
    static void answered(const DbusIdleSleepInhibitor& inhibitor) {
        // A request passed on to logind counts as outstanding too, so the count reaches zero only
        // after the fallback has been settled.
        EXPECT_TRUE(spinUntil([&] { return inhibitor.pendingRequests() == 0; }, eventLimit))
            << inhibitor.pendingRequests() << " request(s) unanswered";
    }

    // Takes one lock and waits for the answers: its id, 0 when none could be had.
    static std::uint32_t holdAnswered(DbusIdleSleepInhibitor& inhibitor) {
        // A nonzero id means that a request was sent, not that a lock was granted; the NoLock
        // cases get one with nothing behind it.
        const std::uint32_t id = inhibitor.create(reason);
        answered(inhibitor);
        return id;
    }

    // An inhibitor where logind alone answers.
    std::unique_ptr<DbusIdleSleepInhibitor> logindOnly() {
        startLogind(Logind::Answers);
        return makeInhibitor(Portal::Absent, Logind::Answers);
    }

    QStringList portalEvents() { return recordedEvents(*session, portalName); }
    QStringList logindEvents() { return recordedEvents(*system, logindName); }

    std::set<int> inheritableAtStart;
    QTemporaryDir directory;
    // Null when the test started no such fake.
    std::unique_ptr<FakeService> portal;
    std::unique_ptr<FakeService> logind;
};

TEST_F(InhibitorBuses, PortalTakesTheLockForSuspendWithOurReasonAndLogindIsNotAsked) {
    startPortal(Portal::Answers);
    startLogind(Logind::Answers);
    auto inhibitor = makeInhibitor();

    const std::uint32_t id = holdAnswered(*inhibitor);

    EXPECT_NE(id, 0u);
    const QStringList events = portalEvents();
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(events.size(), 1) << events.join(QLatin1Char('\n')).toStdString();
    const QStringList call = portalCall(events[0]);
    ASSERT_EQ(call.size(), 6);
    EXPECT_EQ(call[0], QStringLiteral("Inhibit"));
    EXPECT_EQ(call[1], QString()) << "window";
    EXPECT_EQ(call[2], QStringLiteral("4")) << "flags";
    EXPECT_EQ(call[3], reasonText);
    EXPECT_FALSE(call[4].isEmpty()) << "handle_token";
    EXPECT_NE(call[4], QStringLiteral("<not s>"));
    EXPECT_TRUE(logindEvents().isEmpty()) << logindEvents().join(QLatin1Char('\n')).toStdString();
}

TEST_F(InhibitorBuses, ReleaseClosesThatRequestOnceAndOnlyThat) {
    startPortal(Portal::Answers);
    auto inhibitor = makeInhibitor(Portal::Answers, Logind::Absent);
    // Both requests are out before either is answered, so the inhibitor has to match each answer
    // to its own id.
    const std::uint32_t first = inhibitor->create(reason);
    const std::uint32_t second = inhibitor->create(reason);
    answered(*inhibitor);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    const QStringList events = portalEvents();
    ASSERT_EQ(events.size(), 2);
    const QString firstPath = portalCall(events[0]).value(5);
    const QString secondPath = portalCall(events[1]).value(5);
    EXPECT_NE(firstPath, secondPath);

    inhibitor->release(first);
    inhibitor->release(first);

    // Comparing the whole record shows both rules at once: the second release of the same id adds
    // no further Close, and the other request stays open.
    EXPECT_EQ(portalEvents(), events + QStringList{QStringLiteral("Close|") + firstPath});
}

TEST_F(InhibitorBuses, ReleaseOfZeroOrAnUnknownIdLeavesPortalLocksAlone) {
    startPortal(Portal::Answers);
    auto inhibitor = makeInhibitor(Portal::Answers, Logind::Absent);
    const std::uint32_t id = inhibitor->create(reason);
    ASSERT_NE(id, 0u);
    answered(*inhibitor);

    inhibitor->release(0);
    // Only one lock was made, so neither this id nor UINT32_MAX was ever handed out.
    inhibitor->release(id + 1);
    inhibitor->release(UINT32_MAX);

    EXPECT_EQ(portalEvents().size(), 1) << portalEvents().join(QLatin1Char('\n')).toStdString();
}

TEST_F(InhibitorBuses, ReleaseOfZeroOrAnUnknownIdLeavesLogindLocksAlone) {
    auto inhibitor = logindOnly();
    const std::uint32_t id = holdAnswered(*inhibitor);
    ASSERT_NE(id, 0u);

    inhibitor->release(0);
    inhibitor->release(id + 1);

    // An early release would show within this time. The real release below then proves that the
    // fake does report one, so the silence here means something.
    EXPECT_FALSE(waitForEvent(*system, logindName, released(1), settle));
    inhibitor->release(id);
    EXPECT_TRUE(waitForEvent(*system, logindName, released(1), eventLimit));
}

// A released lock's descriptor number is soon reused by the next lock; releasing the old id
// again must not close the new one.
TEST_F(InhibitorBuses, ReleasingAnIdTwiceLeavesTheNextLogindLockHeld) {
    auto inhibitor = logindOnly();
    const std::uint32_t first = holdAnswered(*inhibitor);
    ASSERT_NE(first, 0u);
    inhibitor->release(first);
    // Waits until the first descriptor is really closed, so that its number is free for the next
    // lock to take.
    ASSERT_TRUE(waitForEvent(*system, logindName, released(1), eventLimit));
    const std::uint32_t second = inhibitor->create(reason);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    answered(*inhibitor);

    // Were ids tied to descriptor numbers, this call could close the second lock, and the fake
    // would record Released|2.
    inhibitor->release(first);

    EXPECT_FALSE(waitForEvent(*system, logindName, released(2), settle));
    inhibitor->release(second);
    EXPECT_TRUE(waitForEvent(*system, logindName, released(2), eventLimit));
}

struct FallbackCase {
    const char* name;
    Portal portal;
};

// Adds the parameter to the fixture, so each case runs on fresh buses and fakes.
class LogindFallback : public InhibitorBuses, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(LogindFallback, TakesAnIdleBlockLockAndHoldsItUntilRelease) {
    startPortal(GetParam().portal);
    startLogind(Logind::Answers);
    auto inhibitor = makeInhibitor(GetParam().portal, Logind::Answers);

    // In the hanging case this lasts through the portal's 500 ms time-out and then logind's
    // answer; in the others the portal drops out at once.
    const std::uint32_t id = holdAnswered(*inhibitor);

    ASSERT_NE(id, 0u);
    // Equality with a one-element list also rules out a second lock taken for the same request.
    EXPECT_EQ(logindEvents(), QStringList{logindInhibit + QStringLiteral("1")});
    EXPECT_FALSE(waitForEvent(*system, logindName, released(1), settle)) << "dropped early";
    inhibitor->release(id);
    EXPECT_TRUE(waitForEvent(*system, logindName, released(1), eventLimit));
}

// The last argument turns each case's name into the test's suffix, so names may hold only letters,
// digits and underscores and must differ from each other.
INSTANTIATE_TEST_SUITE_P(WhenThePortalDoesNotAnswer, LogindFallback,
                         ::testing::Values(FallbackCase{"PortalAbsent", Portal::Absent},
                                           FallbackCase{"PortalRefuses", Portal::Fails},
                                           FallbackCase{"PortalHangs", Portal::Hangs},
                                           FallbackCase{"NoSessionBus", Portal::NoSessionBus}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoLockCase {
    const char* name;
    Portal portal;
    Logind logind;
};

class NoLock : public InhibitorBuses, public ::testing::WithParamInterface<NoLockCase> {};

// The id is handed out when the request is sent; neither answering leaves nothing held.
TEST_P(NoLock, IsHeldAndReleasingItsIdDoesNothing) {
    startPortal(GetParam().portal);
    startLogind(GetParam().logind);
    auto inhibitor = makeInhibitor(GetParam().portal, GetParam().logind);

    const std::uint32_t id = inhibitor->create(reason);
    // Nonzero although no lock will come of it: both buses are connected here, so a request can be
    // sent.
    EXPECT_NE(id, 0u);
    answered(*inhibitor);
    inhibitor->release(id);
    inhibitor->release(0);
    spinFor(settle);

    // Without a fake there is nobody to ask for a record, so an empty list stands in and the loop
    // does not run.
    for (const QString& event : portal ? portalEvents() : QStringList())
        EXPECT_FALSE(event.startsWith(QStringLiteral("Close|"))) << event.toStdString();
    for (const QString& event : logind ? logindEvents() : QStringList())
        EXPECT_FALSE(event.startsWith(QStringLiteral("Released|"))) << event.toStdString();
}

INSTANTIATE_TEST_SUITE_P(WhenNeitherAnswers, NoLock,
                         ::testing::Values(NoLockCase{"BothAbsent", Portal::Absent, Logind::Absent},
                                           NoLockCase{"BothRefuse", Portal::Fails, Logind::Fails},
                                           NoLockCase{"PortalHangsLogindAbsent", Portal::Hangs,
                                                      Logind::Absent}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InhibitorBuses, WithNoBusAtAllCreateReturnsZero) {
    auto inhibitor = makeInhibitor(Portal::NoSessionBus, Logind::NoSystemBus);
    // With neither bus connected no request can be sent, so the failure is known at once and
    // nothing is left pending.
    EXPECT_EQ(inhibitor->create(reason), 0u);
    EXPECT_EQ(inhibitor->pendingRequests(), 0u);
    inhibitor->release(0);
}

// The main thread never waits on the bus: create returns with the request still out.
TEST_F(InhibitorBuses, CreateReturnsBeforeAPortalThatNeverAnswers) {
    startPortal(Portal::Hangs);
    startLogind(Logind::Answers);
    // The production time-out: a blocking call would sit here for two seconds.
    DbusIdleSleepInhibitor inhibitor(*session, *system);

    const std::uint32_t id = inhibitor.create(reason);

    EXPECT_NE(id, 0u);
    // Checked before the event loop is turned again, so the request has to be still open when
    // create() returns.
    EXPECT_EQ(inhibitor.pendingRequests(), 1u);
    EXPECT_EQ(portalEvents().size(), 1) << "the request went out";
    // Once the portal's time is up, logind holds the lock.
    EXPECT_TRUE(waitForEvent(*system, logindName, logindInhibit + QStringLiteral("1"), eventLimit));
    // The fake records the lock before its reply has reached the inhibitor. Waiting for the reply
    // makes the release act on a lock already held.
    answered(inhibitor);
    inhibitor.release(id);
    EXPECT_TRUE(waitForEvent(*system, logindName, released(1), eventLimit));
}

TEST_F(InhibitorBuses, ReleaseBeforeThePortalAnswersClosesTheRequestWhenItArrives) {
    startPortal(Portal::Late);
    startLogind(Logind::Answers);
    auto inhibitor = makeInhibitor(Portal::Late, Logind::Answers);
    const std::uint32_t id = inhibitor->create(reason);
    ASSERT_NE(id, 0u);
    // Confirms that the release below comes before the portal's answer; otherwise the test would
    // only repeat the plain release.
    ASSERT_EQ(inhibitor->pendingRequests(), 1u);

    inhibitor->release(id);
    answered(*inhibitor);

    const QStringList events = portalEvents();
    // One Inhibit and one Close: the path to close is known only from the answer, so the released
    // id has to be remembered until then.
    ASSERT_EQ(events.size(), 2) << events.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(events[1], QStringLiteral("Close|") + portalCall(events[0]).value(5));
    EXPECT_TRUE(logindEvents().isEmpty());
    // Releasing again, or the inhibitor's end, closes nothing more.
    inhibitor->release(id);
    inhibitor.reset();
    EXPECT_EQ(portalEvents().size(), 2);
}

TEST_F(InhibitorBuses, ReleaseWhileThePortalHangsNeverAsksLogind) {
    startPortal(Portal::Hangs);
    startLogind(Logind::Answers);
    auto inhibitor = makeInhibitor(Portal::Hangs, Logind::Answers);
    const std::uint32_t id = inhibitor->create(reason);
    ASSERT_NE(id, 0u);
    // The release cannot take back the call already sent. It has to be remembered, so that the
    // time-out ends the request instead of starting the fallback to logind.
    inhibitor->release(id);
    answered(*inhibitor);
    spinFor(settle);
    EXPECT_TRUE(logindEvents().isEmpty()) << logindEvents().join(QLatin1Char('\n')).toStdString();
}

TEST_F(InhibitorBuses, LateAnswerForALockStillWantedIsHeldUntilRelease) {
    startPortal(Portal::Late);
    auto inhibitor = makeInhibitor(Portal::Late, Logind::Absent);
    const std::uint32_t id = inhibitor->create(reason);
    answered(*inhibitor);
    spinFor(settle);
    // A single event means that no Close was sent while the loop was spinning, so the late lock
    // was kept.
    ASSERT_EQ(portalEvents().size(), 1);
    inhibitor->release(id);
    const QStringList events = portalEvents();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1], QStringLiteral("Close|") + portalCall(events[0]).value(5));
}

TEST_F(InhibitorBuses, DestructionClosesEveryPortalRequestStillHeld) {
    startPortal(Portal::Answers);
    auto inhibitor = makeInhibitor(Portal::Answers, Logind::Absent);
    ASSERT_NE(inhibitor->create(reason), 0u);
    // The middle of three, so the destructor has a gap to step over between two held locks.
    const std::uint32_t releasedFirst = inhibitor->create(reason);
    ASSERT_NE(inhibitor->create(reason), 0u);
    answered(*inhibitor);
    inhibitor->release(releasedFirst);
    const QStringList before = portalEvents();
    // Three Inhibit records and one Close.
    ASSERT_EQ(before.size(), 4);

    inhibitor.reset();

    const QStringList after = portalEvents();
    // The two remaining locks add two Close records, 4 + 2 = 6. A repeated Close for the middle
    // one would make it 7.
    ASSERT_EQ(after.size(), 6) << after.join(QLatin1Char('\n')).toStdString();
    // Drops the three Inhibit records and keeps the closes. Both lists are sorted because the
    // order in which the destructor closes requests does not matter.
    QStringList closed = after.mid(3);
    closed.sort();
    QStringList expected;
    for (const int call : {0, 1, 2})
        expected << QStringLiteral("Close|") + portalCall(before[call]).value(5);
    expected.sort();
    EXPECT_EQ(closed, expected) << "each request closed exactly once";
}

TEST_F(InhibitorBuses, DestructionReleasesEveryLogindLockStillHeld) {
    auto inhibitor = logindOnly();
    ASSERT_NE(inhibitor->create(reason), 0u);
    ASSERT_NE(inhibitor->create(reason), 0u);
    answered(*inhibitor);

    inhibitor.reset();

    // Nothing calls release() here; the fake sees each lock end when the inhibitor's descriptor
    // for it is closed.
    EXPECT_TRUE(waitForEvent(*system, logindName, released(1), eventLimit));
    EXPECT_TRUE(waitForEvent(*system, logindName, released(2), eventLimit));
}

// A child started while we hold a logind lock must not keep it alive after our release.
TEST_F(InhibitorBuses, ChildrenDoNotInheritTheLock) {
    auto inhibitor = logindOnly();
    const std::uint32_t id = holdAnswered(*inhibitor);
    ASSERT_NE(id, 0u);

    // A logind lock lasts as long as any copy of its descriptor is open, so a copy inherited by
    // this child would outlive our release.
    pid_t child = -1;
    char sleepArg0[] = "sleep";
    char sleepArg1[] = "60";
    char* sleepArgs[] = {sleepArg0, sleepArg1, nullptr};
    // With no file actions given, the child gets every descriptor not marked close-on-exec, as any
    // program started by us would.
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, sleepArgs, environ), 0);
    inhibitor->release(id);
    // The result is stored and checked only after the child has been killed and reaped, so a
    // failure leaves no process behind. The child sleeps for 60 s against a 5 s limit, so its own
    // end cannot pass for our release.
    const bool sawRelease = waitForEvent(*system, logindName, released(1), eventLimit);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    EXPECT_TRUE(sawRelease);
}

// Our bus sockets and lock descriptors are closed on exec: nothing new would reach a child.
TEST_F(InhibitorBuses, ChildrenInheritNoDescriptorsOfOurs) {
    startPortal(Portal::Answers);
    startLogind(Logind::Answers);
    // One inhibitor holds a portal lock and the other, having no session bus, a logind lock, so
    // the descriptors of both routes are open during the comparison.
    auto viaPortal = makeInhibitor(Portal::Answers, Logind::Answers);
    auto viaLogind = makeInhibitor(Portal::NoSessionBus, Logind::Answers);
    ASSERT_NE(viaPortal->create(reason), 0u);
    ASSERT_NE(viaLogind->create(reason), 0u);
    answered(*viaPortal);
    answered(*viaLogind);
    // Shows that the logind lock, and with it a passed descriptor, really exists before the
    // descriptors are compared.
    ASSERT_EQ(logindEvents().size(), 1);

    EXPECT_EQ(inheritableDescriptors(), inheritableAtStart);
}

// Runs alone in its process under ctest: the standard buses are made once per process, from
// the environment.
TEST_F(InhibitorBuses, DefaultConstructionUsesTheBusesTheEnvironmentNames) {
    // A portal that refuses brings both buses into play: the session bus gets the first request
    // and the system bus the fallback.
    startPortal(Portal::Fails);
    startLogind(Logind::Answers);
    // Both variables must be set before the inhibitor is constructed, since Qt reads the addresses
    // when it first opens the standard buses.
    qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus->address().toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address().toUtf8());
    DbusIdleSleepInhibitor inhibitor;

    const std::uint32_t id = inhibitor.create(reason);
    answered(inhibitor);

    EXPECT_NE(id, 0u);
    const QStringList asked = portalEvents();
    // One request on the private session bus and one lock on the private system bus show that
    // neither connection went to the machine's real buses.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(portalCall(asked[0]).value(3), reasonText);
    EXPECT_EQ(logindEvents(), QStringList{logindInhibit + QStringLiteral("1")});
    inhibitor.release(id);
    EXPECT_TRUE(waitForEvent(*system, logindName, released(1), eventLimit));
}

} // namespace
} // namespace oskeltra
