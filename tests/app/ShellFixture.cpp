/*
 * Takes a DesktopDelegate on fakes through launch, going online and quitting. The constructor
 * seeds the saved library, launch() builds the delegate if the test has not, and bringOnline()
 * needs the host which that launch started. The fake queues move only when a helper runs them and
 * Qt events only when the loop turns, so the order of the steps decides what the delegate has
 * seen.
 */
#include "tests/app/ShellFixture.h"

#include "app/Desktop.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>
#include <atomic>
#include <thread>

namespace oskeltra {

QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}

ShellFixture::ShellFixture() {
    // With a folder saved, launch() starts a host at once; a test that wants none clears the
    // values before launching.
    h.defaults->values[LibraryModel::libraryDirectoryKey] = libraryRoot;
    h.system->directories.insert(originals);
}

ShellFixture::~ShellFixture() {
    // Reset by hand so that the events below run after the delegate is gone but while the fakes
    // still exist.
    delegate.reset();
    // Nothing a test left behind may reach the next one.
    QCoreApplication::processEvents();
}

void ShellFixture::construct() {
    construct(h.ports());
}

void ShellFixture::construct(LibraryModel::Ports ports) {
    // Takes `tray` and `notifier` as they are now, so a test sets them before this call.
    delegate = std::make_unique<DesktopDelegate>(std::move(ports), tray, notifier);
    Desktop::wire(*qobject_cast<QApplication*>(QCoreApplication::instance()), *delegate, instance,
                  quitSignals);
}

void ShellFixture::launch() {
    if (!delegate)
        construct();
    delegate->applicationDidFinishLaunching();
    QCoreApplication::processEvents();
    // The tray icon follows the window's first frame (up to half a second after it). The
    // wait sleeps between turns of the loop: a spinning test takes the CPU from what it
    // waits on.
    (void)QTest::qWaitFor([this] { return delegate->statusItem() || !delegate->mainWindow(); },
                          5000);
}

void ShellFixture::bringOnline(const std::string& folder) {
    // A failed ASSERT in here returns from this helper only; the calling test goes on.
    auto child = h.launcher->last();
    ASSERT_NE(child, nullptr);
    child->stdoutSource->feed("{\"port\":5001}\n");
    h.background->runAll();
    h.mainQueue->runAll();
    ASSERT_EQ(h.session().sent.size(), 1u);
    // The folder goes into the JSON unescaped, so it must hold no quote or backslash.
    h.session().answerLast(fakes::ok(R"({"online":true,"message":"","pairing":"oskeltra://bind",)"
                                     R"("folder":")" +
                                     folder + R"(","remote":false})"));
    h.mainQueue->runAll();
    ASSERT_TRUE(delegate->libraryModel().status.get().has_value());
}

bool ShellFixture::runLoopUntilQuit(const std::function<void()>& trigger, int limitMs) {
    bool limitReached = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&limitReached] {
        limitReached = true;
        QCoreApplication::exit(1);
    });
    limit.start(limitMs);
    // Queued, not called: a quit asked for before exec() runs would not end the loop. `limit`
    // stops when it goes out of scope, so an early end leaves no late exit(1) behind.
    QTimer::singleShot(0, qApp, trigger);
    QApplication::exec();
    return !limitReached;
}

void ShellFixture::claimPrimary() {
    ASSERT_EQ(instance.claim(), SingleInstance::Role::Primary);
}

SingleInstance::Role ShellFixture::launchAgain() {
    std::atomic<bool> done = false;
    auto role = SingleInstance::Role::Failed;
    // The claim runs on its own thread because this thread's event loop has to turn to answer it.
    std::thread second([&] {
        SingleInstance other(runtime.path());
        role = other.claim();
        done = true;
    });
    (void)QTest::qWaitFor([&done] { return done.load(); }, 15000);
    // Waits even after the 15 seconds have run out, and makes it sound to read the plain `role`
    // afterwards.
    second.join();
    QCoreApplication::processEvents();
    return role;
}

QMenu* ShellFixture::applicationMenu() const {
    auto* bar = delegate->mainMenu();
    if (!bar || bar->actions().isEmpty())
        return nullptr;
    return bar->actions().front()->menu();
}

namespace {

// Matches the whole text exactly and returns the first hit, or null when there is none.
QAction* find(const QList<QAction*>& actions, const QString& title) {
    for (auto* action : actions)
        if (action->text() == title)
            return action;
    return nullptr;
}

} // namespace

QAction* ShellFixture::mainMenuItem(const QString& title) const {
    auto* menu = applicationMenu();
    return menu ? find(menu->actions(), title) : nullptr;
}

QAction* ShellFixture::statusMenuItem(const QString& title) const {
    auto* menu = delegate->statusMenu();
    return menu ? find(menu->actions(), title) : nullptr;
}

} // namespace oskeltra
