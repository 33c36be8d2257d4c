#include "model/LibraryModel.h"

#include "model/ControlToken.h"
#include "model/HostLaunch.h"
#include "model/Invite.h"
#include "model/ReadinessLine.h"
#include "model/Texts.h"
#include "platform/BackgroundQueue.h"
#include "platform/ChildProcess.h"
#include "platform/Defaults.h"
#include "platform/DesktopServices.h"
#include "platform/HttpSession.h"
#include "platform/IdleSleepInhibitor.h"
#include "platform/LibraryLock.h"
#include "platform/LoginItem.h"
#include "platform/MainQueue.h"
#include "platform/SystemInfo.h"
#include "platform/Timer.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace oskeltra {

namespace {

using namespace std::chrono_literals;

constexpr auto pollInterval = 3000ms;
constexpr auto sessionRequestTimeout = 4000ms;
constexpr auto statusRequestTimeout = 60000ms;

// The path form of a directory: no trailing slash (but "/" stays "/").
std::string directoryPath(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string lastPathComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string appendComponent(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

void wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

} // namespace

std::shared_ptr<LibraryModel> LibraryModel::create(Ports ports) {
    std::shared_ptr<LibraryModel> model(new LibraryModel(std::move(ports)));
    model->restoreLibraryDirectory();
    return model;
}

LibraryModel::LibraryModel(Ports ports)
    : root(objectWillChange, std::nullopt)
    , status(objectWillChange, std::nullopt)
    , error(objectWillChange, std::string())
    , busy(objectWillChange, false)
    , startsAtLogin(objectWillChange, ports.loginItem->status() == LoginItem::Status::Enabled)
    , ports(std::move(ports)) {
    session = this->ports.http->makeSession(HttpSessionConfig{sessionRequestTimeout});
    rootObserver = root.subscribe([this](const std::optional<std::string>&) { persistRoot(); });
}

// Releases storage only: quitting stops the host, the timer and the assertion.
LibraryModel::~LibraryModel() = default;

void LibraryModel::restoreLibraryDirectory() {
    // A value the store cannot give back as it was would name another folder: none is used,
    // and the first launch says so.
    if (ports.defaults->unreadable(libraryDirectoryKey)) {
        savedFolderUnreadable = true;
        return;
    }
    auto saved = ports.defaults->string(libraryDirectoryKey);
    // A relative path would name a different library for every working directory.
    if (!saved || saved->empty() || saved->front() != '/')
        return;
    root = directoryPath(*saved);
}

void LibraryModel::persistRoot() {
    if (!root.get())
        rootSaved = ports.defaults->setString(libraryDirectoryKey, std::nullopt);
    else
        rootSaved = ports.defaults->setString(libraryDirectoryKey, *root.get());
}

void LibraryModel::pickFolder() {
    FolderPanelRequest request;
    request.title = texts::panelTitle;
    request.message = texts::panelMessage;
    request.prompt = texts::panelPrompt;
    request.canChooseDirectories = true;
    request.canChooseFiles = false;
    request.canCreateDirectories = true;
    request.allowsMultipleSelection = false;
    // The location chosen last time: the library folder's parent.
    if (const auto& current = root.get()) {
        const auto folder = directoryPath(*current);
        const auto slash = folder.find_last_of('/');
        if (slash != std::string::npos && folder.size() > 1)
            request.directory = slash == 0 ? "/" : folder.substr(0, slash);
    }

    auto chosen = ports.desktop->chooseFolder(request);
    if (!chosen || chosen->empty())
        return;
    auto folder = directoryPath(*chosen);
    const auto previous = root.get();
    // "Oskeltra" is plain ASCII with no canonical equivalent but itself, so bytes decide.
    root = lastPathComponent(folder) == libraryFolderName
               ? folder
               : appendComponent(folder, libraryFolderName);
    const bool saved = rootSaved;
    // The host runs on the folder for this run either way; a running one is moved to another
    // folder, and left alone, mid-upload perhaps, when the same one is chosen again.
    if (root.get() == previous)
        start();
    else
        retry();
    if (!saved)
        ports.desktop->showAlert(texts::folderNotSavedTitle, texts::folderNotSavedDetail);
}

void LibraryModel::start() {
    start(std::nullopt);
}

void LibraryModel::start(const std::optional<std::string>& invite) {
    if (!root.get()) {
        if (std::exchange(savedFolderUnreadable, false))
            ports.desktop->showAlert(texts::savedFolderUnreadableTitle,
                                     texts::savedFolderUnreadableDetail);
        return;
    }
    if (ending || (process && process->isRunning()))
        return;
    auto resources = ports.system->resourceDirectory();
    if (!resources) {
        // A broken install, like a missing host executable: say so rather than spin.
        launchFailed();
        return;
    }
    if (!holdLibrary())
        return;

    HostLaunchInputs inputs;
    inputs.resourceDirectory = *resources;
    inputs.libraryPath = *root.get();
    inputs.bootstrapPresent = ports.system->fileExists(bootstrapFilePath(*resources));
    token = makeControlToken(*ports.system);
    inputs.token = token;
    auto device = ports.system->deviceName();
    inputs.deviceName = device && !device->empty() ? *device : texts::defaultDeviceName;
    inputs.parentPid = ports.system->processIdentifier();
    inputs.environment = ports.system->environment();
    inputs.withInvite = invite.has_value();
    const auto plan = makeHostLaunchPlan(inputs);

    std::weak_ptr<LibraryModel> weak = weak_from_this();
    auto onExit = [weak, mainQueue = ports.mainQueue](std::int32_t pid) {
        mainQueue->post([weak, pid] {
            if (auto model = weak.lock())
                model->hostExited(pid);
        });
    };

    error = std::string();
    busy = true;

    auto child = ports.launcher->launch(plan, std::move(onExit));
    if (!child) {
        launchFailed();
        return;
    }
    if (invite) {
        std::string line = *invite + "\n";
        const bool written = child->writeInput(line);
        wipe(line);
        if (!child->closeInput() || !written) {
            // Never leave a host running that nobody records or stops.
            child->terminate();
            launchFailed();
            return;
        }
    }
    process = child;
    ++launch;
    const auto pid = child->processIdentifier();
    // A lock still recorded would otherwise never be released.
    releaseIdleAssertion();
    idleAssertion = ports.inhibitor->create(texts::idleAssertionName);

    // A host that never announces must not leave the spinner turning for ever.
    cancelReadinessDeadline();
    readinessDeadline =
        ports.timers->scheduleRepeating(readinessTimeout, [weak, pid, mainQueue = ports.mainQueue] {
            mainQueue->post([weak, pid] {
                if (auto model = weak.lock())
                    model->readinessTimedOut(pid);
            });
        });

    ports.background->run([output = child->output(), weak, pid, mainQueue = ports.mainQueue] {
        readPort(output, weak, pid, mainQueue);
    });
}

bool LibraryModel::holdLibrary() {
    const auto held =
        ports.libraryLock ? ports.libraryLock->hold(*root.get()) : LibraryLock::Result::Unavailable;
    if (held == LibraryLock::Result::Held)
        return true;
    // Two hosts on one library would corrupt it: none is started.
    switch (held) {
    case LibraryLock::Result::HeldElsewhere:
        error = std::string(texts::libraryInUse);
        break;
    case LibraryLock::Result::HeldByAnotherUser:
        error = std::string(texts::libraryHeldByAnotherUser);
        break;
    case LibraryLock::Result::Uncoordinated:
        error = std::string(texts::instanceGuardUnusable);
        break;
    case LibraryLock::Result::Held:
    case LibraryLock::Result::Unavailable:
        error = std::string(texts::startFailed);
        break;
    }
    return false;
}

void LibraryModel::launchFailed() {
    busy = false;
    error = std::string(texts::launchRefused);
}

void LibraryModel::stop() {
    if (poll)
        poll->invalidate();
    cancelReadinessDeadline();
    if (process)
        process->terminate();
    releaseIdleAssertion();
    // Nothing new starts after a stop, not even a restart that was waiting.
    dropPendingLaunch();
}

void LibraryModel::dropPendingLaunch() {
    if (pendingLaunch && *pendingLaunch)
        wipe(**pendingLaunch);
    pendingLaunch.reset();
}

void LibraryModel::cancelGrace() {
    if (grace) {
        grace->invalidate();
        grace.reset();
    }
}

void LibraryModel::releaseIdleAssertion() {
    if (idleAssertion != 0) {
        ports.inhibitor->release(idleAssertion);
        idleAssertion = 0;
    }
}

void LibraryModel::cancelReadinessDeadline() {
    if (readinessDeadline) {
        readinessDeadline->invalidate();
        readinessDeadline.reset();
    }
}

void LibraryModel::readinessTimedOut(std::int32_t pid) {
    if (!readinessDeadline || !process || process->processIdentifier() != pid)
        return;
    cancelReadinessDeadline();
    // The host keeps running and its reader keeps waiting: a late line still counts.
    busy = false;
    error = std::string(texts::startFailed);
}

void LibraryModel::hostExited(std::int32_t pid) {
    if (!process || process->processIdentifier() != pid)
        return;
    if (ending == process) {
        ending.reset();
        cancelGrace();
        if (pendingLaunch) {
            auto invite = std::move(*pendingLaunch);
            pendingLaunch.reset();
            relaunch(std::move(invite), true);
            return;
        }
        // Stopped while it was ending: it has stopped like any other host.
    }
    process.reset();
    port.reset();
    if (poll)
        poll->invalidate();
    cancelReadinessDeadline();
    status = std::nullopt;
    busy = false;
    releaseIdleAssertion();
    error = std::string(texts::hostStopped);
}

void LibraryModel::ready(std::optional<std::int64_t> announced, std::int32_t pid) {
    // A host that is being ended for a restart is not taken into service.
    if (ending || !process || process->processIdentifier() != pid)
        return;
    cancelReadinessDeadline();
    busy = false;
    if (!announced) {
        error = std::string(texts::startFailed);
        return;
    }
    port = announced;
    refresh(false);
    if (poll)
        poll->invalidate();
    std::weak_ptr<LibraryModel> weak = weak_from_this();
    // Ticks come on the main thread already.
    poll = ports.timers->scheduleRepeating(pollInterval, [weak] {
        if (auto model = weak.lock())
            model->refresh(false);
    });
}

void LibraryModel::refresh(bool renew) {
    if (!port)
        return;
    // A negative port cannot form an address; nothing is sent for it.
    if (*port < 0)
        return;
    if (runningRequest) {
        // A renewal is kept for when the request in flight ends; a poll is not.
        if (renew) {
            renewPending = true;
            renewLaunch = launch;
        }
        return;
    }
    runningRequest = true;

    HttpRequest request;
    request.method = renew ? "POST" : "GET";
    request.url = "http://127.0.0.1:" + std::to_string(*port) + "/desktop/status";
    request.headers = {{"Authorization", "Bearer " + token}};
    request.timeout = statusRequestTimeout;

    session->send(request, [self = shared_from_this(), requestLaunch = launch,
                            requestPort = *port](HttpResult result) {
        self->finishRequest(requestLaunch, requestPort, result);
    });
}

void LibraryModel::finishRequest(std::uint64_t requestLaunch, std::int64_t requestPort,
                                 const HttpResult& result) {
    // A new host may listen on the old one's port: the launch tells them apart.
    const bool sameHost = launch == requestLaunch && port && *port == requestPort;
    const bool good = !result.transportError && result.statusCode == 200;
    if (!sameHost) {
        // Dropped: it answers for a host that is gone.
    } else if (good && result.body == lastAnswer && lastAnswerLaunch == launch && status.get() &&
               error.get().empty()) {
        // The same bytes as last time: nothing to decode, nothing to publish.
    } else {
        std::optional<HostStatus> decoded;
        if (good)
            decoded = HostStatus::decode(result.body);
        if (decoded) {
            lastAnswer = result.body;
            lastAnswerLaunch = launch;
            status = std::move(decoded);
            error = std::string();
        } else {
            status = std::nullopt;
            error = std::string(texts::waitingForHost);
        }
    }
    runningRequest = false;

    if (std::exchange(renewPending, false) && renewLaunch == launch && port && !ending)
        refresh(true);
}

void LibraryModel::enterInvite() {
    InviteAlertRequest request;
    request.messageText = texts::inviteTitle;
    request.informativeText = texts::inviteInformative;
    request.confirmButton = texts::inviteConfirm;
    request.cancelButton = texts::inviteCancel;
    // A mistyped invite is for the dialog to show while it can be corrected; the window's
    // error stays the host's.
    request.check = [](const std::string& typed) {
        auto invite = acceptInvite(typed);
        if (!invite)
            return std::string(texts::inviteMalformed);
        wipe(*invite);
        return std::string();
    };

    auto typed = ports.desktop->askInvite(request);
    if (!typed)
        return;
    auto invite = acceptInvite(*typed);
    wipe(*typed);
    // The dialog let through only what passed the check.
    if (!invite)
        return;

    restart(invite);
    wipe(*invite);
}

void LibraryModel::retry() {
    if (ending || (process && process->isRunning()))
        restart(std::nullopt);
    else
        start();
}

// Asks the recorded host to end and starts afresh once it has: the exit handler, not a
// wait on the main thread, says when. Restarts asked for meanwhile become the one pending.
void LibraryModel::restart(std::optional<std::string> invite) {
    if (ending) {
        // The latest invite is the one the user means; a plain retry keeps a pending one.
        if (invite || !pendingLaunch) {
            dropPendingLaunch();
            pendingLaunch = std::move(invite);
        }
        return;
    }
    auto old = process;
    stop();
    if (!old || !old->isRunning()) {
        relaunch(std::move(invite), false);
        return;
    }
    ending = old;
    pendingLaunch = std::move(invite);
    // Nothing is asked of, or taken from, a host that is ending.
    port.reset();
    status = std::nullopt;
    error = std::string();
    busy = true;
    std::weak_ptr<LibraryModel> weak = weak_from_this();
    grace = ports.timers->scheduleRepeating(exitGrace, [weak] {
        if (auto model = weak.lock())
            model->graceOver();
    });
}

void LibraryModel::graceOver() {
    cancelGrace();
    // Its exit handler carries the restart on.
    if (ending)
        ending->kill();
}

void LibraryModel::relaunch(std::optional<std::string> invite, bool afterWait) {
    process.reset();
    port.reset();
    status = std::nullopt;
    start(invite);
    if (invite)
        wipe(*invite);
    // The wait showed the host starting; a launch that never began must not leave it so.
    if (afterWait && !process && busy.get())
        busy = false;
}

void LibraryModel::reveal() {
    if (!status.get())
        return;
    const auto& folder = status.get()->folder;
    // Only an existing directory: a file handed to the desktop's opener could start a program.
    if (folder.empty() || folder.front() != '/' || !ports.system->isDirectory(folder))
        return;
    ports.desktop->openFolder(folder);
}

void LibraryModel::copy() {
    if (!status.get() || status.get()->pairing.empty())
        return;
    ports.desktop->clearClipboard();
    ports.desktop->setClipboardText(status.get()->pairing);
}

void LibraryModel::toggleLogin(bool on) {
    const bool succeeded = on ? ports.loginItem->registerItem() : ports.loginItem->unregisterItem();
    startsAtLogin = ports.loginItem->status() == LoginItem::Status::Enabled;
    if (!succeeded)
        ports.desktop->showAlert(texts::loginTitle, texts::loginFailed);
    else if (on && !startsAtLogin.get())
        ports.desktop->showAlert(texts::loginTitle, texts::loginNeedsApproval);
}

} // namespace oskeltra
