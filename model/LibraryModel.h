#pragma once

#include "model/HostStatus.h"
#include "model/Published.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace oskeltra {

class BackgroundQueue;
class ChildProcess;
class Defaults;
class DesktopServices;
class HttpSession;
class HttpSessionFactory;
struct HttpResult;
class IdleSleepInhibitor;
class LibraryLock;
class LoginItem;
class MainQueue;
class ProcessLauncher;
class RepeatingTimer;
class SystemInfo;
class TimerFactory;

// The one model of the application: the library folder, the host's last status, the
// user-visible error, and the supervision of the host process. Main thread only.
class LibraryModel : public std::enable_shared_from_this<LibraryModel> {
public:
    struct Ports {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<BackgroundQueue> background;
        std::shared_ptr<TimerFactory> timers;
        std::shared_ptr<ProcessLauncher> launcher;
        std::shared_ptr<HttpSessionFactory> http;
        std::shared_ptr<Defaults> defaults;
        std::shared_ptr<LoginItem> loginItem;
        std::shared_ptr<IdleSleepInhibitor> inhibitor;
        std::shared_ptr<SystemInfo> system;
        std::shared_ptr<DesktopServices> desktop;
        // Held before each launch and kept until another folder is held or the process ends,
        // so no other process starts a host on it meanwhile; none: no host runs.
        std::shared_ptr<LibraryLock> libraryLock;
    };

    static constexpr const char* libraryDirectoryKey = "LibraryDirectory";
    static constexpr const char* libraryFolderName = "Oskeltra";
    // A host that has not announced its port by then is shown as a failed start.
    static constexpr std::chrono::milliseconds readinessTimeout{30000};
    // A host asked to end for a restart has this long to close its library before it is
    // killed.
    static constexpr std::chrono::milliseconds exitGrace{30000};

    // Restores the library folder; never starts the host.
    static std::shared_ptr<LibraryModel> create(Ports ports);
    ~LibraryModel();
    LibraryModel(const LibraryModel&) = delete;
    LibraryModel& operator=(const LibraryModel&) = delete;

    // Fires before every assignment to a published property.
    ChangeNotifier objectWillChange;

    Published<std::optional<std::string>> root;
    Published<std::optional<HostStatus>> status;
    Published<std::string> error;
    Published<bool> busy;
    Published<bool> startsAtLogin;

    void pickFolder();
    void start();
    void start(const std::optional<std::string>& invite);
    void stop();
    // The window's "重试": a recorded, running host is restarted; otherwise `start()`.
    // While an earlier restart still waits for its host to end, the two become one.
    void retry();
    void refresh(bool renew);
    void enterInvite();
    void reveal();
    void copy();
    void toggleLogin(bool on);

    // The readiness reader's result; ignored unless `pid` is the recorded host's.
    void ready(std::optional<std::int64_t> port, std::int32_t pid);

    // Read-only views of the private bookkeeping, for the shell and for tests.
    std::shared_ptr<ChildProcess> recordedProcess() const { return process; }
    std::optional<std::int64_t> controlPort() const { return port; }
    const std::string& controlToken() const { return token; }
    std::shared_ptr<RepeatingTimer> pollTimer() const { return poll; }
    bool requestInFlight() const { return runningRequest; }
    std::uint32_t idleAssertionId() const { return idleAssertion; }
    // A restart waits for the recorded host to end.
    bool restartWaiting() const { return static_cast<bool>(ending); }

private:
    explicit LibraryModel(Ports ports);
    void restoreLibraryDirectory();
    void persistRoot();
    bool holdLibrary();
    void hostExited(std::int32_t pid);
    void releaseIdleAssertion();
    void launchFailed();
    void restart(std::optional<std::string> invite);
    void relaunch(std::optional<std::string> invite, bool afterWait);
    void graceOver();
    void cancelGrace();
    void dropPendingLaunch();
    void readinessTimedOut(std::int32_t pid);
    void cancelReadinessDeadline();
    void finishRequest(std::uint64_t requestLaunch, std::int64_t requestPort,
                       const HttpResult& result);

    Ports ports;
    Subscription rootObserver;
    bool rootSaved = true;              // the last write of the folder reached the disk
    bool savedFolderUnreadable = false; // not yet said

    std::shared_ptr<ChildProcess> process;
    std::optional<std::int64_t> port;
    std::string token;
    std::shared_ptr<RepeatingTimer> poll;
    std::shared_ptr<RepeatingTimer> readinessDeadline;
    bool runningRequest = false;
    std::uint32_t idleAssertion = 0;
    std::unique_ptr<HttpSession> session;

    // Counts recorded hosts; a request answers only for the launch it was sent to.
    std::uint64_t launch = 0;
    // The recorded host while it has been asked to end for a restart.
    std::shared_ptr<ChildProcess> ending;
    std::shared_ptr<RepeatingTimer> grace;
    // The launch to make once `ending` has gone, with its invite if any.
    std::optional<std::optional<std::string>> pendingLaunch;
    // A renewal asked for while a request was in flight, and the launch it was meant for.
    bool renewPending = false;
    std::uint64_t renewLaunch = 0;
    // The body of the answer `status` was last decoded from, and its launch.
    std::string lastAnswer;
    std::uint64_t lastAnswerLaunch = 0;
};

} // namespace oskeltra
