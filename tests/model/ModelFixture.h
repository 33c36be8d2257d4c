#pragma once

// A model on the shared fakes, with every change it makes written into one ordered log:
// each published assignment ("error=''", "busy=true"), and the port calls whose place in
// that order matters (assertions released, timers invalidated, alerts, clipboard).

#include "model/LibraryModel.h"
#include "model/Texts.h"
#include "tests/support/Fakes.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace oskeltra {

// Failure messages show the record, not its bytes.
inline void PrintTo(const HostStatus& s, std::ostream* os) {
    *os << "{online=" << s.online << " message=\"" << s.message << "\" pairing=\"" << s.pairing
        << "\" folder=\"" << s.folder << "\" remote=" << s.remote << "}";
}

} // namespace oskeltra

namespace oskeltra::modeltest {

namespace {
// Each table's cases print as their names, which keeps test names short.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}
} // namespace

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

inline std::string show(const std::optional<HostStatus>& s) {
    if (!s)
        return "none";
    return std::string("{") + (s->online ? "1" : "0") + "|" + s->message + "|" + s->pairing + "|" +
           s->folder + "|" + (s->remote ? "1" : "0") + "}";
}

// Log entries, spelled as the recorder writes them.
inline std::string errorWas(const std::string& text) {
    return "error='" + text + "'";
}
inline std::string busyWas(bool value) {
    return value ? "busy=true" : "busy=false";
}
inline std::string statusWas(const std::optional<HostStatus>& s) {
    return "status=" + show(s);
}
inline std::string rootWas(const std::optional<std::string>& r) {
    return "root=" + (r ? *r : std::string("none"));
}
inline std::string loginWas(bool value) {
    return value ? "startsAtLogin=true" : "startsAtLogin=false";
}

// A status body as the host would send it.
inline std::string statusJson(bool online, const std::string& message, const std::string& pairing,
                              const std::string& folder, bool remote) {
    return std::string("{\"online\":") + (online ? "true" : "false") + ",\"message\":\"" + message +
           "\",\"pairing\":\"" + pairing + "\",\"folder\":\"" + folder +
           "\",\"remote\":" + (remote ? "true" : "false") + "}";
}

class LoggingInhibitor : public IdleSleepInhibitor {
public:
    LoggingInhibitor(std::shared_ptr<fakes::FakeInhibitor> inner, std::shared_ptr<Log> log)
        : inner(std::move(inner))
        , log(std::move(log)) {}
    std::uint32_t create(const std::string& reason) override {
        auto id = inner->create(reason);
        log->push_back("assert#" + std::to_string(id));
        return id;
    }
    void release(std::uint32_t id) override {
        log->push_back("release#" + std::to_string(id));
        inner->release(id);
    }
    std::shared_ptr<fakes::FakeInhibitor> inner;
    std::shared_ptr<Log> log;
};

class LoggingTimer : public RepeatingTimer {
public:
    LoggingTimer(std::shared_ptr<RepeatingTimer> inner, std::shared_ptr<Log> log)
        : inner(std::move(inner))
        , log(std::move(log)) {}
    void invalidate() override {
        log->push_back("invalidate" + (note ? note() : std::string()));
        inner->invalidate();
    }
    bool isValid() const override { return inner->isValid(); }
    std::shared_ptr<RepeatingTimer> inner;
    std::shared_ptr<Log> log;
    std::function<std::string()> note;
};

class LoggingTimers : public TimerFactory {
public:
    LoggingTimers(std::shared_ptr<fakes::FakeTimerFactory> inner, std::shared_ptr<Log> log)
        : inner(std::move(inner))
        , log(std::move(log)) {}
    // The readiness deadline is kept apart: the log and `intervals` show the poll timers.
    std::shared_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> tick) override {
        if (interval == LibraryModel::readinessTimeout) {
            auto timer = inner->scheduleRepeating(interval, std::move(tick));
            deadlines.push_back(timer);
            return timer;
        }
        intervals.push_back(interval);
        log->push_back("schedule");
        auto timer = std::make_shared<LoggingTimer>(
            inner->scheduleRepeating(interval, std::move(tick)), log);
        timer->note = note;
        return timer;
    }
    std::size_t validDeadlines() const {
        std::size_t n = 0;
        for (const auto& d : deadlines)
            n += d->isValid() ? 1 : 0;
        return n;
    }
    std::shared_ptr<fakes::FakeTimerFactory> inner;
    std::shared_ptr<Log> log;
    // Adds the model's state to each "invalidate" entry, where a test wants it.
    std::function<std::string()> note;
    std::vector<std::chrono::milliseconds> intervals;
    std::vector<std::shared_ptr<RepeatingTimer>> deadlines;
};

class LoggingDesktop : public DesktopServices {
public:
    LoggingDesktop(std::shared_ptr<fakes::FakeDesktop> inner, std::shared_ptr<Log> log)
        : inner(std::move(inner))
        , log(std::move(log)) {}
    std::optional<std::string> chooseFolder(const FolderPanelRequest& request) override {
        log->push_back("panel");
        return inner->chooseFolder(request);
    }
    std::optional<std::string> askInvite(const InviteAlertRequest& request) override {
        log->push_back("inviteAlert");
        return inner->askInvite(request);
    }
    void showAlert(const std::string& messageText, const std::string& informativeText) override {
        log->push_back("alert:" + messageText + "/" + informativeText);
        inner->showAlert(messageText, informativeText);
    }
    void openFolder(const std::string& path) override {
        log->push_back("open:" + path);
        inner->openFolder(path);
    }
    void clearClipboard() override {
        log->push_back("clearClipboard");
        inner->clearClipboard();
    }
    void setClipboardText(const std::string& text) override {
        log->push_back("clipboard:" + text);
        inner->setClipboardText(text);
    }
    std::shared_ptr<fakes::FakeDesktop> inner;
    std::shared_ptr<Log> log;
};

// Hands out the shared fake's UUIDs and remembers them, so a token can be checked
// against the UUIDs it was made from.
class RecordingSystemInfo : public SystemInfo {
public:
    explicit RecordingSystemInfo(std::shared_ptr<fakes::FakeSystemInfo> inner)
        : inner(std::move(inner)) {}
    std::optional<std::string> resourceDirectory() const override {
        return inner->resourceDirectory();
    }
    bool fileExists(const std::string& path) const override { return inner->fileExists(path); }
    bool isDirectory(const std::string& path) const override { return inner->isDirectory(path); }
    std::optional<std::string> deviceName() const override { return inner->deviceName(); }
    std::vector<std::pair<std::string, std::string>> environment() const override {
        return inner->environment();
    }
    std::int32_t processIdentifier() const override { return inner->processIdentifier(); }
    std::string randomUuid() override {
        uuids.push_back(inner->randomUuid());
        return uuids.back();
    }
    std::shared_ptr<fakes::FakeSystemInfo> inner;
    std::vector<std::string> uuids;
};

// Writes every published assignment into the log. A will-change signal must come
// before each one, exactly once; a missing or extra one shows up as an entry of its own,
// so any exact comparison of the log also checks the notifier.
class Recorder {
public:
    Recorder(LibraryModel& model, std::shared_ptr<Log> log)
        : log(std::move(log)) {
        subs.push_back(model.objectWillChange.subscribe([this] {
            ++willChanges;
            if (pendingWill)
                this->log->push_back("EXTRA-WILL-CHANGE");
            pendingWill = true;
        }));
        subs.push_back(model.root.subscribe(
            [this](const std::optional<std::string>& v) { note(rootWas(v)); }));
        subs.push_back(model.status.subscribe(
            [this](const std::optional<HostStatus>& v) { note(statusWas(v)); }));
        subs.push_back(model.error.subscribe([this](const std::string& v) { note(errorWas(v)); }));
        subs.push_back(model.busy.subscribe([this](const bool& v) { note(busyWas(v)); }));
        subs.push_back(model.startsAtLogin.subscribe([this](const bool& v) { note(loginWas(v)); }));
    }
    int willChanges = 0;

private:
    void note(std::string entry) {
        if (!pendingWill)
            log->push_back("NO-WILL-CHANGE-BEFORE");
        pendingWill = false;
        log->push_back(std::move(entry));
    }
    std::shared_ptr<Log> log;
    bool pendingWill = false;
    std::vector<Subscription> subs;
};

inline const std::string resources = "/opt/oskeltra/libexec/oskeltra";
inline const std::string savedRoot = "/home/anna/Pictures/Oskeltra";
inline const std::string bootstrapPath = resources + "/bootstrap.json";
inline const std::string executablePath = resources + "/Tavrin/Tavrin";

class ModelTest : public ::testing::Test {
protected:
    ModelTest() {
        h.defaults->values[LibraryModel::libraryDirectoryKey] = savedRoot;
        h.system->resources = resources;
    }
    // The fake session keeps every answered callback, and each holds the model that owns
    // the session; dropping them breaks that cycle so the model is freed.
    ~ModelTest() override {
        if (model && h.http->session) {
            auto dropped = std::move(h.session().sent);
        }
    }

    // Builds the model; call after arranging the fakes.
    LibraryModel& make() {
        inhibitor = std::make_shared<LoggingInhibitor>(h.inhibitor, log);
        timers = std::make_shared<LoggingTimers>(h.timers, log);
        desktop = std::make_shared<LoggingDesktop>(h.desktop, log);
        system = std::make_shared<RecordingSystemInfo>(h.system);
        auto ports = h.ports();
        ports.inhibitor = inhibitor;
        ports.timers = timers;
        ports.desktop = desktop;
        ports.system = system;
        model = LibraryModel::create(ports);
        recorder = std::make_unique<Recorder>(*model, log);
        return *model;
    }

    // Launches and lets the host announce `port`; the first status request is then in flight.
    std::shared_ptr<fakes::FakeChild> online(std::int64_t port = 5001) {
        model->start();
        auto child = h.launcher->last();
        EXPECT_TRUE(child);
        if (!child)
            return nullptr;
        child->stdoutSource->feed("{\"port\":" + std::to_string(port) + "}\n");
        h.background->runAll();
        h.mainQueue->runAll();
        return child;
    }

    // Online on 5001 with the first status request unanswered, then restarted through an
    // accepted invite, the new host announcing `port`: the old host's request is still out.
    void restartedWithRequestInFlight(std::int64_t port) {
        online(5001);
        ASSERT_TRUE(model->requestInFlight());
        h.desktop->inviteAnswer =
            "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcdefghijklmnopqrstuvwxyzABCDEFGHIJK";
        model->enterInvite();
        h.mainQueue->runAll();
        auto second = h.launcher->last();
        ASSERT_TRUE(second);
        second->stdoutSource->feed("{\"port\":" + std::to_string(port) + "}\n");
        h.background->runAll();
        h.mainQueue->runAll();
    }

    // Online, with the first status answered by `body`.
    std::shared_ptr<fakes::FakeChild> serving(const std::string& body) {
        auto child = online();
        answerLast(fakes::ok(body));
        return child;
    }

    void answerLast(const HttpResult& result) {
        h.session().answerLast(result);
        h.mainQueue->runAll();
    }

    void tick() {
        h.timers->advance(3000ms);
        h.mainQueue->runAll();
    }

    std::size_t sentCount() const { return h.session().sent.size(); }
    const HttpRequest& lastRequest() const { return h.session().sent.back()->request; }

    Log taken() {
        Log out = std::move(*log);
        log->clear();
        return out;
    }

    fakes::Harness h;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<LoggingInhibitor> inhibitor;
    std::shared_ptr<LoggingTimers> timers;
    std::shared_ptr<LoggingDesktop> desktop;
    std::shared_ptr<RecordingSystemInfo> system;
    std::shared_ptr<LibraryModel> model;
    std::unique_ptr<Recorder> recorder;
};

inline const std::string onlineBody = statusJson(true, "", "PAIR-1", "/srv/photos", false);
inline const HostStatus onlineStatus{true, "", "PAIR-1", "/srv/photos", false};

} // namespace oskeltra::modeltest
