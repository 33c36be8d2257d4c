/*
 * Runs a LibraryModel inside a temporary directory tree and drives it by turning the Qt event
 * loop. The rig's constructor lays out the tree, adds its paths to the host's environment and
 * gives the model a launcher that notes each child. Those pids then serve as keys: hostPid() takes
 * the latest, and hostNote() builds the name of a record file from it. shutDown() uses the same
 * launcher's weak references to end the hosts. Results arrive through the loop, so a
 * QCoreApplication must exist, and waiting goes through spinUntil() rather than a sleep.
 */
#include "tests/reliability/ModelRig.h"

#include "platform/linux/LinuxProcessLauncher.h"
#include "platform/posix/SocketHttpSessionFactory.h"
#include "platform/posix/ThreadBackgroundQueue.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtTimerFactory.h"
#include "tests/reliability/ProcessCensus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace oskeltra::reliability {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string freshInvite() {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    // The alphabet has 64 characters and the source yields a power-of-two range, so the remainder,
    // 0 to 63, favours no character.
    std::random_device source;
    std::string invite;
    for (int i = 0; i < 75; ++i)
        invite += alphabet[source() % 64];
    return invite;
}

// `done` is asked before the first event is handled, so a condition that already holds returns at
// once. The limit is looked at only between passes: a handler that blocks for a second overruns it
// by as much. `done` gets one last try at the deadline.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    // Wakes the loop now and then, so the deadline is seen while nothing else happens.
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        // Checked after every event: a result is seen as soon as it has been applied.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void spinFor(std::chrono::milliseconds span) {
    spinUntil([] { return false; }, span);
}

StagedSystemInfo::StagedSystemInfo(std::string resources, Environment extra)
    : resources(std::move(resources))
    , extra(std::move(extra)) {}

std::vector<std::pair<std::string, std::string>> StagedSystemInfo::environment() const {
    auto env = real.environment();
    for (const auto& variable : extra) {
        // An existing entry of the same name is dropped before the new one goes in, so no name
        // appears twice. If `extra` itself repeats a name, its last value wins; that is why the
        // rig adds its own HOME after the caller's variables.
        std::erase_if(env, [&](const auto& entry) { return entry.first == variable.first; });
        env.emplace_back(variable);
    }
    return env;
}

std::shared_ptr<ChildProcess> TrackingLauncher::launch(const LaunchPlan& plan,
                                                       std::function<void(std::int32_t)> onExit) {
    auto child = real.launch(plan, std::move(onExit));
    // A failed launch leaves no trace, which keeps `launched` and `pids` the same length and in
    // the same order. Pids stay listed after their process has ended.
    if (child) {
        launched.push_back(child);
        pids.push_back(child->processIdentifier());
    }
    return child;
}

LoopWatch::LoopWatch() {
    // The clock must run before the first tick reads it; `last` starts at 0, so the wait for that
    // first tick counts as a gap too.
    clock.start();
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [this] {
        const qint64 at = clock.elapsed();
        // Ticks at 50, 100 and 400 ms give a longest gap of 300. An idle loop still shows about
        // 50, so limits must lie well above that.
        longest = std::max(longest, at - last);
        last = at;
        ++count;
    });
    timer.start();
}

std::chrono::milliseconds LoopWatch::longestGap() const {
    // A gap still open counts as well.
    return std::chrono::milliseconds(std::max(longest, clock.elapsed() - last));
}

std::shared_ptr<HttpSessionFactory> makeHttpFactory(std::chrono::milliseconds requestLimitCap) {
    return std::make_shared<SocketHttpSessionFactory>(requestLimitCap);
}

namespace {

// The real Qt timers, with the model's readiness time-out replaced by a short one.
class ShortDeadlineTimers : public TimerFactory {
public:
    explicit ShortDeadlineTimers(std::chrono::milliseconds deadline)
        : deadline(deadline) {}
    // The time-out is recognised by its length alone: any repeating timer of exactly
    // readinessTimeout gets the short deadline, and all others pass through unchanged.
    std::shared_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> tick) override {
        return real.scheduleRepeating(
            interval == LibraryModel::readinessTimeout ? deadline : interval, std::move(tick));
    }

private:
    QtTimerFactory real;
    std::chrono::milliseconds deadline;
};

} // namespace

// The directories and the host link are made before the model, which is created but not started
// here. The launcher, inhibitor and desktop are shared with the model, so a test can steer or
// inspect them while it runs.
ModelRig::ModelRig(Options options, RigLimits limits)
    : dir(QDir::tempPath() + "/oskeltra-reliability-XXXXXX")
    , launcher(std::make_shared<TrackingLauncher>())
    , inhibitor(std::make_shared<fakes::FakeInhibitor>())
    , desktop(std::make_shared<fakes::FakeDesktop>()) {
    base = dir.path().toStdString();
    resources = base + "/resources";
    record = base + "/record";
    home = base + "/home";
    library = home + "/Pictures/Oskeltra";
    fs::create_directories(resources + "/Tavrin");
    fs::create_directories(record);
    fs::create_directories(home);
    fs::create_symlink(options.host, resources + "/Tavrin/Tavrin");
    if (options.bootstrap)
        std::ofstream(resources + "/bootstrap.json") << "{}";

    Environment environment = options.environment;
    // Added last, so these override variables of the same name in the options and the host stays
    // inside the temporary tree.
    environment.emplace_back("HOSTILE_RECORD", record);
    environment.emplace_back("HOME", home);
    environment.emplace_back("XDG_CONFIG_HOME", home + "/.config");

    auto defaults = std::make_shared<fakes::FakeDefaults>();
    defaults->values[LibraryModel::libraryDirectoryKey] = library;
    model = LibraryModel::create(
        {std::make_shared<QtMainQueue>(), std::make_shared<ThreadBackgroundQueue>(),
         limits.readinessTimeout
             ? std::shared_ptr<TimerFactory>(
                   std::make_shared<ShortDeadlineTimers>(*limits.readinessTimeout))
             : std::make_shared<QtTimerFactory>(),
         launcher, makeHttpFactory(limits.requestLimitCap), defaults,
         std::make_shared<fakes::FakeLoginItem>(), inhibitor,
         std::make_shared<StagedSystemInfo>(resources, environment), desktop,
         std::make_shared<fakes::FakeLibraryLock>()});
}

// Runs before the members go, so the hosts are ended before `dir` removes the tree they write to.
ModelRig::~ModelRig() {
    shutDown();
}

// A second call finds no model and returns true, so a test may call this itself and leave the
// destructor nothing to do.
bool ModelRig::shutDown() {
    if (!model)
        return true;
    model->stop();
    // These waits block without turning the loop: up to 3 s for a host to leave by itself, then a
    // kill and up to 5 s more, for one host after another.
    for (auto& weak : launcher->launched) {
        if (auto child = weak.lock(); child && !child->waitUntilExit(3s)) {
            child->kill();
            child->waitUntilExit(5s);
        }
    }
    // The exit handlers and any answer still on its way reach the model through the loop.
    spinUntil([this] { return !model->recordedProcess() && !model->requestInFlight(); }, 10s);
    if (const auto grandchild = hostNote(".grandchild"); !grandchild.empty())
        ::kill(std::stoi(grandchild), SIGKILL);

    // Only a weak reference is kept across the reset. The loop turns again so that queued work
    // still holding the model can finish; a test that keeps its own shared_ptr makes this false
    // after 2 s.
    std::weak_ptr<LibraryModel> weak = model;
    model.reset();
    return spinUntil([&] { return weak.expired(); }, 2s);
}

std::string ModelRig::recordText(const std::string& name) const {
    return fileText(record + "/" + name);
}

std::int32_t ModelRig::hostPid() const {
    return launcher->pids.empty() ? 0 : launcher->pids.back();
}

std::string ModelRig::hostNote(const char* suffix) const {
    // Without a launch there is no pid to name a file by. With pid 4711 and ".fds" the file read
    // is record/4711.fds.
    if (!hostPid())
        return {};
    return recordText(std::to_string(hostPid()) + suffix);
}

void warmUpLauncher() {
    // Both counts are taken before the launch. From 3 threads and 8 descriptors, the wait below
    // ends at no more than 4 and 8.
    const int threads = threadCount();
    const int descriptors = openDescriptorCount();
    auto child = LinuxProcessLauncher().launch({"/bin/true", {}, {}}, nullptr);
    if (!child)
        return;
    child->waitUntilExit(std::chrono::seconds(5));
    child.reset();
    // The child's reaper gone, and its descriptors with it: only the launcher's thread stays.
    spinUntil([&] { return threadCount() <= threads + 1 && openDescriptorCount() <= descriptors; },
              5s);
}

void warmUpNetwork() {
    std::thread([] {}).join();
    // The server lives on this thread, so it answers only while spinUntil() below turns the loop.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return;
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        auto* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
    {
        // Declared before the session, so the flag outlives it.
        bool done = false;
        auto session = makeHttpFactory()->makeSession(HttpSessionConfig{});
        session->send({"GET",
                       "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/",
                       {},
                       std::chrono::milliseconds(4000)},
                      [&done](HttpResult) { done = true; });
        spinUntil([&] { return done; }, 5s);
    }
    // The session is gone by now; these turns let the deferred deletion of the server's socket run
    // while the server still exists.
    spinFor(50ms);
}

} // namespace oskeltra::reliability
