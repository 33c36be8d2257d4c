#pragma once

#include "model/LibraryModel.h"
#include "platform/ChildProcess.h"
#include "platform/SystemInfo.h"
#include "platform/linux/LinuxProcessLauncher.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "tests/support/Fakes.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oskeltra::reliability {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Turns the event loop until `done` holds or `limit` has passed; the final answer of `done`.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A well-formed invite (75 characters of the invite alphabet), new at every call.
std::string freshInvite();
void spinFor(std::chrono::milliseconds span);

// The real system, but with a resource directory of the test's and a few variables of its
// own in the environment the host is given.
class StagedSystemInfo : public SystemInfo {
public:
    StagedSystemInfo(std::string resources, Environment extra);

    std::optional<std::string> resourceDirectory() const override { return resources; }
    bool fileExists(const std::string& path) const override { return real.fileExists(path); }
    bool isDirectory(const std::string& path) const override { return real.isDirectory(path); }
    std::optional<std::string> deviceName() const override { return real.deviceName(); }
    std::vector<std::pair<std::string, std::string>> environment() const override;
    std::int32_t processIdentifier() const override { return real.processIdentifier(); }
    std::string randomUuid() override { return real.randomUuid(); }

private:
    LinuxSystemInfo real;
    std::string resources;
    Environment extra;
};

// The real launcher; remembers what it started, without keeping any of it alive.
class TrackingLauncher : public ProcessLauncher {
public:
    std::shared_ptr<ChildProcess> launch(const LaunchPlan& plan,
                                         std::function<void(std::int32_t)> onExit) override;

    std::vector<std::weak_ptr<ChildProcess>> launched;
    std::vector<std::int32_t> pids;

private:
    LinuxProcessLauncher real;
};

// Ticks every 50 ms on the main thread; a long gap means the loop was held up.
class LoopWatch {
public:
    LoopWatch();
    std::chrono::milliseconds longestGap() const;
    int ticks() const { return count; }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    int count = 0;
};

// The real model on the real POSIX and Qt adapters (fakes only for the desktop, the
// login item, the idle-sleep lock and the settings), with `host` linked in as
// <resources>/Tavrin/Tavrin of a temporary directory.
// The application's HTTP session.
std::shared_ptr<HttpSessionFactory>
makeHttpFactory(std::chrono::milliseconds requestLimitCap = std::chrono::milliseconds::max());

// Stand-ins for the long limits, so a case about them runs in a second or two: the model's
// readiness time-out (on the real Qt timer) and the socket adapter's cap on a whole request.
struct RigLimits {
    std::optional<std::chrono::milliseconds> readinessTimeout;
    std::chrono::milliseconds requestLimitCap = std::chrono::milliseconds::max();
};

class ModelRig {
public:
    struct Options {
        std::string host;
        Environment environment;
        bool bootstrap = true; // loopback-only set-up: port 0, bind 127.0.0.1
    };
    explicit ModelRig(Options options, RigLimits limits = {});
    ~ModelRig();
    ModelRig(const ModelRig&) = delete;
    ModelRig& operator=(const ModelRig&) = delete;

    // Ends every host it started, lets the queued work run, and drops the model.
    // True when the model itself is gone afterwards (nothing kept it alive).
    bool shutDown();

    // The host's notes in the record directory.
    std::string recordText(const std::string& name) const;
    std::string hostNote(const char* suffix) const;
    std::int32_t hostPid() const;

    QTemporaryDir dir;
    std::string base, resources, record, home, library;
    std::shared_ptr<TrackingLauncher> launcher;
    std::shared_ptr<fakes::FakeInhibitor> inhibitor;
    std::shared_ptr<fakes::FakeDesktop> desktop;
    std::shared_ptr<LibraryModel> model;
};

// Sends one request through a throw-away session to a throw-away local server, and starts and
// joins one thread, so the threads and caches Qt makes on first use, and a sanitizer's own
// thread (ThreadSanitizer starts one with the program's first thread), exist before a
// baseline is taken.
void warmUpNetwork();
// Starts and awaits one short child, so that the launcher's one thread, which starts every
// child and lives as long as the process, exists before a baseline is taken.
void warmUpLauncher();

} // namespace oskeltra::reliability
