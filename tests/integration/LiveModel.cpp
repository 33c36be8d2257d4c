/*
 * Builds a temporary directory with a library root and, if asked, a resource directory, then
 * creates the model on top of it and cleans up its processes at the end. Settings and resources
 * are in place before the model is created and before a host can start. Waiting goes through the
 * Qt loop, because host exits and answers come back to the model that way.
 */
#include "LiveModel.h"

#include "EventLoopWait.h"
#include "ProcFs.h"

#include <QDir>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace oskeltra::integration {

namespace fs = std::filesystem;

LiveModel::LiveModel(Options options)
    : dir(QDir::tempPath() + "/oskeltra-integration-XXXXXX")
    , mainQueue(std::make_shared<QtMainQueue>())
    , timers(std::make_shared<RecordingTimerFactory>(options.timerSpeedup))
    , launcher(std::make_shared<RecordingLauncher>())
    , http(std::make_shared<CountingHttpSessionFactory>())
    , defaults(std::make_shared<fakes::FakeDefaults>())
    , loginItem(std::make_shared<fakes::FakeLoginItem>())
    , inhibitor(std::make_shared<fakes::FakeInhibitor>())
    , system(std::make_shared<TestSystemInfo>())
    , desktop(std::make_shared<fakes::FakeDesktop>()) {
    const std::string base = dir.path().toStdString();
    // A space and non-ASCII text: each must reach the host as part of one argument.
    root = base + "/照片 库/Oskeltra";
    defaults->values[LibraryModel::libraryDirectoryKey] = root;
    system->device = "Anna 的 电脑";

    if (options.ownResources) {
        resources = base + "/resources";
        fs::create_directories(*resources + "/Tavrin");
        const fs::path host = options.host == Host::Tavrin ? TAVRIN_PATH : STAND_IN_HOST_PATH;
        fs::create_symlink(host, *resources + "/Tavrin/Tavrin");
        if (options.bootstrap)
            std::ofstream(*resources + "/bootstrap.json") << "{}";
        std::ofstream(*resources + "/stand-in-mode") << options.standInMode;
        system->resources = resources;
    }

    model = LibraryModel::create({mainQueue, std::make_shared<ThreadBackgroundQueue>(), timers,
                                  launcher, http, defaults, loginItem, inhibitor, system, desktop,
                                  std::make_shared<fakes::FakeLibraryLock>()});
}

LiveModel::~LiveModel() {
    // Runs before the members are destroyed, so the hosts are ended while the temporary directory
    // they work in still exists.
    shutDown();
}

bool LiveModel::startServing(std::chrono::milliseconds limit) {
    model->start();
    return waitUntil([this] { return serving(); }, limit);
}

bool LiveModel::serving() const {
    // A restart clears the status and sets busy, so after an invite this turns true again only
    // once the new host has answered.
    return model->status.get().has_value() && !model->busy.get();
}

std::int32_t LiveModel::hostPid() const {
    const auto process = model->recordedProcess();
    return process ? process->processIdentifier() : 0;
}

bool LiveModel::shutDown() {
    // Goes through every launch and not just the model's current process, as a restart leaves more
    // than one. A fixture may already have called this; the destructor then repeats it.
    for (const auto& child : launcher->launched()) {
        child->kill();
        child->waitUntilExit(5s);
    }
    // The exit handlers post to the main queue; let the model take them.
    waitUntil([this] { return !model->recordedProcess(); }, 2s);
    // Asks the system for this process's children, so the result does not depend on the launcher's
    // or the model's own records.
    return waitUntil([] { return childrenOf(::getpid()).empty(); }, 3s);
}

std::string LiveModel::resourceDirectory() const {
    return resources ? *resources : system->resourceDirectory().value_or("");
}

std::string LiveModel::bootstrapPath() const {
    return resourceDirectory() + "/bootstrap.json";
}

std::string LiveModel::standInFile(const std::string& kind, std::int32_t pid) const {
    // For example, kind `term` and pid 4711 give `term-4711`, which keeps the files of an old and
    // a new host apart.
    return resourceDirectory() + "/" + kind + "-" + std::to_string(pid);
}

} // namespace oskeltra::integration
