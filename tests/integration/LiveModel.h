#pragma once

#include "CountingHttpSessionFactory.h"
#include "RecordingLauncher.h"
#include "RecordingTimerFactory.h"
#include "TestSystemInfo.h"
#include "model/LibraryModel.h"
#include "platform/posix/ThreadBackgroundQueue.h"
#include "platform/qt/QtMainQueue.h"
#include "tests/support/Fakes.h"

#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace oskeltra::integration {

using namespace std::chrono_literals;

// A LibraryModel on the real POSIX and Qt adapters, with fakes only for what would need a
// person or a desktop session (dialogs, settings, login item, idle-sleep lock). Ends every
// host it launched when it goes.
class LiveModel {
public:
    enum class Host { Tavrin, StandIn };
    struct Options {
        // Without a resource directory of its own the model finds the build tree's Tavrin.
        bool ownResources = false;
        Host host = Host::Tavrin;
        bool bootstrap = false;
        std::string standInMode;
        int timerSpeedup = 1;

        static Options buildTree(int timerSpeedup = 1) {
            Options options;
            options.timerSpeedup = timerSpeedup;
            return options;
        }
        static Options own(Host host, bool bootstrap, std::string standInMode = "") {
            Options options;
            options.ownResources = true;
            options.host = host;
            options.bootstrap = bootstrap;
            options.standInMode = std::move(standInMode);
            return options;
        }
    };

    explicit LiveModel(Options options);
    ~LiveModel();
    LiveModel(const LiveModel&) = delete;
    LiveModel& operator=(const LiveModel&) = delete;

    LibraryModel& operator*() const { return *model; }
    LibraryModel* operator->() const { return model.get(); }

    // Starts the host and runs the loop until its first status has arrived.
    bool startServing(std::chrono::milliseconds limit = 10s);
    bool serving() const;
    std::int32_t hostPid() const;

    // Kills every host ever launched and lets the model see the exits; true when none is
    // left, not even as a zombie.
    bool shutDown();

    std::string resourceDirectory() const;
    std::string bootstrapPath() const;
    // A file the stand-in host leaves in the resource directory.
    std::string standInFile(const std::string& kind, std::int32_t pid) const;

    QTemporaryDir dir;
    std::string root;

    std::shared_ptr<QtMainQueue> mainQueue;
    std::shared_ptr<RecordingTimerFactory> timers;
    std::shared_ptr<RecordingLauncher> launcher;
    std::shared_ptr<CountingHttpSessionFactory> http;
    std::shared_ptr<fakes::FakeDefaults> defaults;
    std::shared_ptr<fakes::FakeLoginItem> loginItem;
    std::shared_ptr<fakes::FakeInhibitor> inhibitor;
    std::shared_ptr<TestSystemInfo> system;
    std::shared_ptr<fakes::FakeDesktop> desktop;
    std::shared_ptr<LibraryModel> model;

private:
    std::optional<std::string> resources;
};

} // namespace oskeltra::integration
