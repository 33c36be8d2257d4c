/*
 * Replaces the model's ports with objects that record what they were asked and answer as the test
 * has set them through public fields. Nothing moves by itself: the test runs held background jobs,
 * drains the main queue, advances the clock, feeds a child's output and answers HTTP requests. The
 * usual order is a call on the model, then the background jobs, whose results land on the main
 * queue, then the main queue. Only the main queue and the byte source lock, so they may be used
 * from a second thread; the other fakes belong to one thread at a time. Harness wires one set
 * together and breaks the ownership cycle that unanswered requests leave.
 */
#pragma once

// Fakes for every port, driven by the test. Replies, exits and reader results reach the
// model through the fake main queue, never inside the call, as they do in production.

#include "model/LibraryModel.h"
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

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace oskeltra::fakes {

// A first-in, first-out queue that may be posted to from one thread and drained on another.
class FakeMainQueue : public MainQueue {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(work));
    }
    // Runs what is queued now and whatever that queues, until empty. Returns the count.
    int runAll() {
        // Work that posts itself again every time would keep this loop from ending.
        int count = 0;
        while (runOne())
            ++count;
        return count;
    }
    bool runOne() {
        // The work is taken out under the lock but run after it is released. It may post again,
        // and the mutex is not recursive, so running it while locked would deadlock.
        std::function<void()> work;
        {
            std::lock_guard lock(mutex);
            if (queue.empty())
                return false;
            work = std::move(queue.front());
            queue.pop_front();
        }
        work();
        return true;
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex);
        return queue.size();
    }

private:
    mutable std::mutex mutex;
    std::deque<std::function<void()>> queue;
};

// Holds background work until the test runs it, inline or on a real thread.
class FakeBackground : public BackgroundQueue {
public:
    void run(std::function<void()> work) override { jobs.push_back(std::move(work)); }
    void runAll() {
        // The list is moved out first, so a job that queues another does not disturb the loop; the
        // new job waits for the next runAll.
        auto now = std::move(jobs);
        // A moved-from vector has an unspecified state, so it is emptied explicitly.
        jobs.clear();
        for (auto& job : now)
            job();
    }
    std::vector<std::function<void()>> jobs;
};

class FakeTimer : public RepeatingTimer {
public:
    FakeTimer(std::chrono::milliseconds interval, std::function<void()> tick,
              std::chrono::milliseconds now)
        : interval(interval)
        , tick(std::move(tick))
        , next(now + interval) {}
    // The timer stays in the factory's list; advance and validCount skip it from now on.
    void invalidate() override { valid = false; }
    bool isValid() const override { return valid; }

    std::chrono::milliseconds interval;
    std::function<void()> tick;
    // The next firing as a time on the factory's clock, not as a remaining delay.
    std::chrono::milliseconds next;
    bool valid = true;
};

// A fake clock: `advance` fires every valid timer whose time has come, in time order.
class FakeTimerFactory : public TimerFactory {
public:
    std::shared_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> tick) override {
        auto timer = std::make_shared<FakeTimer>(interval, std::move(tick), now);
        timers.push_back(timer);
        return timer;
    }
    // With one 1000 ms timer made at 0, advance(2500) fires at 1000 and 2000 and leaves the clock
    // at 2500, with the next firing at 3000.
    void advance(std::chrono::milliseconds by) {
        const auto until = now + by;
        for (;;) {
            std::shared_ptr<FakeTimer> due;
            // Searched afresh after each tick, since a tick may add or invalidate timers. The
            // strict comparison lets the timer made first win a tie.
            for (auto& t : timers)
                if (t->valid && t->next <= until && (!due || t->next < due->next))
                    due = t;
            if (!due)
                break;
            // The clock stands at the firing time during the tick, so a timer scheduled inside it
            // counts from there and can still fire within this same advance.
            now = due->next;
            // Moved on before the tick runs. The interval must be above zero, or the same timer
            // would stay due and the loop would not end.
            due->next += due->interval;
            due->tick();
        }
        now = until;
    }
    std::size_t validCount() const {
        std::size_t n = 0;
        for (auto& t : timers)
            n += t->valid ? 1 : 0;
        return n;
    }
    std::chrono::milliseconds now{0};
    std::vector<std::shared_ptr<FakeTimer>> timers;
};

// Bytes fed by the test; reads block until a byte, the end, or a failure is fed
// (bounded, so a test fault cannot hang the run).
class FakeByteSource : public ByteSource {
public:
    Read readByte(std::uint8_t& byte) override {
        std::unique_lock lock(mutex);
        // A timeout reads as a failure, so a script that feeds too little shows up as a failed
        // read after five seconds.
        if (!cv.wait_for(lock, std::chrono::seconds(5),
                         [&] { return !bytes.empty() || ended || failed; }))
            return Read::Failed;
        // Bytes still waiting go out before the end or a failure is reported, whichever order the
        // test called them in.
        if (!bytes.empty()) {
            byte = static_cast<std::uint8_t>(bytes.front());
            bytes.pop_front();
            ++consumed;
            return Read::Byte;
        }
        // If both were set, the failure wins over the end.
        return failed ? Read::Failed : Read::End;
    }
    // Takes what was fed so far and returns: a test's script has no writer left to unblock.
    void discardRest() override {
        std::lock_guard lock(mutex);
        ++discards;
        // Kept before the rest is added. If 600 bytes were fed and 512 read singly, this holds 512
        // and the total becomes 600.
        consumedAtDiscard = consumed;
        consumed += bytes.size();
        bytes.clear();
    }
    int discardCalls() const {
        std::lock_guard lock(mutex);
        return discards;
    }
    // What had been read one byte at a time when the discarding began.
    std::size_t bytesConsumedBeforeDiscard() const {
        std::lock_guard lock(mutex);
        return consumedAtDiscard;
    }
    void feed(const std::string& text) {
        std::lock_guard lock(mutex);
        bytes.insert(bytes.end(), text.begin(), text.end());
        // A reader may be blocked in readByte on another thread; without the wake-up it would sit
        // out its time limit.
        cv.notify_all();
    }
    void end() {
        std::lock_guard lock(mutex);
        ended = true;
        cv.notify_all();
    }
    void fail() {
        std::lock_guard lock(mutex);
        failed = true;
        cv.notify_all();
    }
    std::size_t bytesConsumed() const {
        std::lock_guard lock(mutex);
        return consumed;
    }
    std::size_t bytesLeft() const {
        std::lock_guard lock(mutex);
        return bytes.size();
    }

private:
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<char> bytes;
    bool ended = false;
    bool failed = false;
    std::size_t consumed = 0;
    int discards = 0;
    std::size_t consumedAtDiscard = 0;
};

// A child with no real process behind it. It ends only through exit(), called by the test, by
// kill() or by terminate(), and the flags below make single steps fail.
class FakeChild : public ChildProcess {
public:
    FakeChild(std::int32_t pid, LaunchPlan plan, std::function<void(std::int32_t)> onExit)
        : pid(pid)
        , plan(std::move(plan))
        , onExit(std::move(onExit))
        , stdoutSource(std::make_shared<FakeByteSource>()) {}

    std::int32_t processIdentifier() const override { return pid; }
    bool isRunning() const override { return !exited; }
    void terminate() override {
        // Counted even when the child has already ended, so a test can see a needless signal.
        ++terminateCount;
        // With exitsOnTerminate off, the child ignores the request and runs until kill() or
        // exit().
        if (!exited && exitsOnTerminate)
            exit();
    }
    void kill() override {
        ++killCount;
        if (!exited)
            exit();
    }
    bool waitUntilExit(std::chrono::milliseconds limit) override {
        // Returns at once instead of waiting: the limit is only noted, and the answer is whether
        // the child has ended by now.
        boundedWaits.push_back(limit);
        return exited;
    }
    bool writeInput(std::string_view bytes) override {
        // Writing needs a plan with an input pipe that is not yet closed; nothing is added to the
        // input on a refusal.
        if (!plan.inputPipe || inputClosed || failWrite)
            return false;
        input.append(bytes);
        return true;
    }
    bool closeInput() override {
        // A failed close leaves the input open, so later writes still work.
        if (!plan.inputPipe || inputClosed || failClose)
            return false;
        inputClosed = true;
        return true;
    }
    std::shared_ptr<ByteSource> output() override { return stdoutSource; }

    // The host ends: reaped, then the exit handler runs (here, on the test's thread).
    void exit() {
        // Keeps the handler to one run, however often the child is told to end.
        if (exited)
            return;
        // Set before the handler runs, so the handler sees the child as ended and a terminate() or
        // kill() from inside it does not come back here.
        exited = true;
        if (onExit)
            onExit(pid);
    }

    std::int32_t pid;
    LaunchPlan plan;
    std::function<void(std::int32_t)> onExit;
    // Shared, so a reader can keep it after the child is gone. The child's exit does not end it:
    // the test calls end() or fail() itself, or a read with nothing fed runs into its time limit.
    std::shared_ptr<FakeByteSource> stdoutSource;
    bool exited = false;
    bool exitsOnTerminate = true;
    bool failWrite = false;
    bool failClose = false;
    bool inputClosed = false;
    std::string input;
    int terminateCount = 0;
    int killCount = 0;
    std::vector<std::chrono::milliseconds> boundedWaits;
};

class FakeLauncher : public ProcessLauncher {
public:
    std::shared_ptr<ChildProcess> launch(const LaunchPlan& plan,
                                         std::function<void(std::int32_t)> onExit) override {
        // Noted before the refusal, so plans also holds launches that gave no child and can be
        // longer than children.
        plans.push_back(plan);
        if (refuse)
            return nullptr;
        // Numbers run 4100, 4101 and so on; a refused launch uses none.
        auto child = std::make_shared<FakeChild>(nextPid++, plan, std::move(onExit));
        // Runs before the caller gets the child, so flags such as failWrite already hold for its
        // first write.
        if (configure)
            configure(*child);
        children.push_back(child);
        return child;
    }
    std::shared_ptr<FakeChild> last() const { return children.empty() ? nullptr : children.back(); }

    bool refuse = false;
    std::int32_t nextPid = 4100;
    // Left empty, it is skipped and children keep their default behaviour.
    std::function<void(FakeChild&)> configure;
    std::vector<LaunchPlan> plans;
    std::vector<std::shared_ptr<FakeChild>> children;
};

struct SentRequest {
    HttpRequest request;
    std::function<void(HttpResult)> done;
    bool answered = false;
};

// Records requests; the test answers each one, and the answer arrives through the main queue.
class FakeHttpSession : public HttpSession {
public:
    FakeHttpSession(std::shared_ptr<FakeMainQueue> mainQueue, FakeHttpSession** registry)
        : mainQueue(std::move(mainQueue))
        , registry(registry) {}
    ~FakeHttpSession() override {
        // Clears the factory's pointer only if it still names this session. When a newer session
        // was made before this one went, the pointer is the newer one's and must stay. The factory
        // has to outlive its sessions, since they write to its member.
        if (registry && *registry == this)
            *registry = nullptr;
    }
    void send(const HttpRequest& request, std::function<void(HttpResult)> done) override {
        // Entries stay in the list once answered, so an index keeps naming the same request.
        sent.push_back(std::make_shared<SentRequest>(SentRequest{request, std::move(done)}));
    }
    void answer(std::size_t index, HttpResult result) {
        // An index that was never sent throws out_of_range. Answer each request once only, as its
        // callback is moved away below.
        auto req = sent.at(index);
        req->answered = true;
        // The callback holds the model, which owns this session: let go of it once answered.
        mainQueue->post([done = std::move(req->done), result] { done(result); });
    }
    // With nothing sent, the subtraction wraps to the largest index and answer() throws.
    void answerLast(HttpResult result) { answer(sent.size() - 1, std::move(result)); }
    std::size_t unanswered() const {
        std::size_t n = 0;
        for (auto& s : sent)
            n += s->answered ? 0 : 1;
        return n;
    }

    std::shared_ptr<FakeMainQueue> mainQueue;
    FakeHttpSession** registry = nullptr;
    std::vector<std::shared_ptr<SentRequest>> sent;
};

class FakeHttpFactory : public HttpSessionFactory {
public:
    explicit FakeHttpFactory(std::shared_ptr<FakeMainQueue> mainQueue)
        : mainQueue(std::move(mainQueue)) {}
    // The caller owns the session; the factory keeps a plain pointer to the newest one, which the
    // session's destructor resets.
    std::unique_ptr<HttpSession> makeSession(const HttpSessionConfig& config) override {
        configs.push_back(config);
        auto s = std::make_unique<FakeHttpSession>(mainQueue, &session);
        session = s.get();
        return s;
    }
    std::shared_ptr<FakeMainQueue> mainQueue;
    std::vector<HttpSessionConfig> configs;
    FakeHttpSession* session = nullptr;
};

class FakeDefaults : public Defaults {
public:
    std::optional<std::string> string(const std::string& key) const override {
        auto it = values.find(key);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
    // Independent of string(), which still returns whatever values holds for such a key.
    bool unreadable(const std::string& key) const override { return unreadableKeys.contains(key); }
    bool setString(const std::string& key, const std::optional<std::string>& value) override {
        // Every attempt is noted, also one that fails below. An empty optional stands for removing
        // the key.
        writes.emplace_back(key, value);
        // A store that cannot reach the disk keeps nothing for the next run.
        if (!reachesDisk)
            return false;
        if (value)
            values[key] = *value;
        else
            values.erase(key);
        return true;
    }
    bool reachesDisk = true;
    std::map<std::string, std::string> values;
    std::set<std::string> unreadableKeys;
    std::vector<std::pair<std::string, std::optional<std::string>>> writes;
};

class FakeLibraryLock : public LibraryLock {
public:
    Result hold(const std::string& library) override {
        holds.push_back(library);
        // A refused request leaves the library held before it in place.
        if (answer == Result::Held)
            current = library;
        return answer;
    }
    std::string held() const { return current; }
    Result answer = Result::Held;
    std::string current;
    std::vector<std::string> holds;
};

class FakeLoginItem : public LoginItem {
public:
    Status status() const override { return current; }
    bool registerItem() override {
        ++registerCalls;
        if (!registerSucceeds)
            return false;
        // Registering can succeed and still lead to another status than Enabled, if the test sets
        // one.
        current = statusAfterRegister;
        return true;
    }
    bool unregisterItem() override {
        ++unregisterCalls;
        if (!unregisterSucceeds)
            return false;
        current = Status::NotRegistered;
        return true;
    }
    Status current = Status::NotRegistered;
    Status statusAfterRegister = Status::Enabled;
    bool registerSucceeds = true;
    bool unregisterSucceeds = true;
    int registerCalls = 0;
    int unregisterCalls = 0;
};

class FakeInhibitor : public IdleSleepInhibitor {
public:
    std::uint32_t create(const std::string& reason) override {
        reasons.push_back(reason);
        // 0 reports the failure, which is why the numbers handed out start at 1.
        if (fails)
            return 0;
        auto id = next++;
        held.insert(id);
        return id;
    }
    void release(std::uint32_t id) override {
        // Every release is noted, also of an unknown number, for which the erase does nothing.
        // What is left in held was created but not released.
        released.push_back(id);
        held.erase(id);
    }
    bool fails = false;
    std::uint32_t next = 1;
    std::set<std::uint32_t> held;
    std::vector<std::uint32_t> released;
    std::vector<std::string> reasons;
};

class FakeSystemInfo : public SystemInfo {
public:
    std::optional<std::string> resourceDirectory() const override { return resources; }
    bool fileExists(const std::string& path) const override {
        // Directories count as existing too, so a path needs to be in only one of the two sets.
        return files.count(path) > 0 || directories.count(path) > 0;
    }
    bool isDirectory(const std::string& path) const override { return directories.count(path) > 0; }
    std::optional<std::string> deviceName() const override { return device; }
    std::vector<std::pair<std::string, std::string>> environment() const override { return env; }
    std::int32_t processIdentifier() const override { return pid; }
    std::string randomUuid() override {
        ++uuidCalls;
        // Distinct, well-formed version 4 UUIDs.
        char buf[40];
        // The second call gives 00000002-0000-4000-8000-00000000000E, as 2 * 7 is 14. The text
        // takes 36 characters and a NUL, which fits the buffer.
        std::snprintf(buf, sizeof buf, "%08X-0000-4000-8000-%012X", uuidCalls, uuidCalls * 7);
        return buf;
    }
    std::optional<std::string> resources = std::string("/opt/oskeltra/libexec/oskeltra");
    std::set<std::string> files;
    std::set<std::string> directories;
    std::optional<std::string> device = std::string("Anna 的电脑");
    std::vector<std::pair<std::string, std::string>> env = {{"HOME", "/home/anna"},
                                                            {"LANG", "zh_CN.UTF-8"}};
    std::int32_t pid = 777;
    unsigned uuidCalls = 0;
};

class FakeDesktop : public DesktopServices {
public:
    std::optional<std::string> chooseFolder(const FolderPanelRequest& request) override {
        panels.push_back(request);
        return folderAnswer;
    }
    // Confirms `inviteAnswer`, then each of `inviteCorrections` while the check refuses
    // what was typed, and cancels when nothing is left to type.
    std::optional<std::string> askInvite(const InviteAlertRequest& request) override {
        inviteAlerts.push_back(request);
        // No answer set means the dialog is cancelled at once, without the check being asked.
        if (!inviteAnswer)
            return std::nullopt;
        std::string typed = *inviteAnswer;
        for (std::size_t next = 0;; ++next) {
            // A request without a check accepts whatever was typed.
            const std::string refusal = request.check ? request.check(typed) : std::string();
            if (refusal.empty())
                return typed;
            inviteErrors.push_back(refusal);
            // With one correction, a refused answer is followed by that correction; if it is
            // refused as well, next is 1, nothing is left, and the dialog is cancelled with two
            // errors noted.
            if (next == inviteCorrections.size())
                return std::nullopt;
            typed = inviteCorrections[next];
        }
    }
    void showAlert(const std::string& messageText, const std::string& informativeText) override {
        alerts.emplace_back(messageText, informativeText);
    }
    void openFolder(const std::string& path) override { opened.push_back(path); }
    void clearClipboard() override {
        clipboard.reset();
        ++clears;
    }
    void setClipboardText(const std::string& text) override { clipboard = text; }

    std::optional<std::string> folderAnswer;
    std::optional<std::string> inviteAnswer;
    std::vector<std::string> inviteCorrections;
    std::vector<std::string> inviteErrors; // what the dialog showed, confirm after confirm
    std::vector<FolderPanelRequest> panels;
    std::vector<InviteAlertRequest> inviteAlerts;
    std::vector<std::pair<std::string, std::string>> alerts;
    std::vector<std::string> opened;
    // Starts filled, so a test can tell a cleared clipboard from one nobody touched.
    std::optional<std::string> clipboard = std::string("earlier");
    int clears = 0;
};

// One model on fakes, with every fake reachable.
struct Harness {
    std::shared_ptr<FakeMainQueue> mainQueue = std::make_shared<FakeMainQueue>();
    std::shared_ptr<FakeBackground> background = std::make_shared<FakeBackground>();
    std::shared_ptr<FakeTimerFactory> timers = std::make_shared<FakeTimerFactory>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    // Members are initialised in the order they are declared, so the main queue must stay above
    // this line. Sharing it puts HTTP answers in one order with all other posted work.
    std::shared_ptr<FakeHttpFactory> http = std::make_shared<FakeHttpFactory>(mainQueue);
    std::shared_ptr<FakeDefaults> defaults = std::make_shared<FakeDefaults>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<FakeInhibitor> inhibitor = std::make_shared<FakeInhibitor>();
    std::shared_ptr<FakeSystemInfo> system = std::make_shared<FakeSystemInfo>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<FakeLibraryLock> libraryLock = std::make_shared<FakeLibraryLock>();

    // A request never answered holds the model, which owns the session: let it go.
    ~Harness() {
        // The pointer is null when no session was made or the last one is already gone.
        if (http->session) {
            // Moved to a local first: dropping the callbacks may free the model and with it the
            // session, whose own list must not be in the middle of being cleared then.
            auto unanswered = std::move(http->session->sent);
            unanswered.clear();
        }
    }
    Harness() = default;
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    LibraryModel::Ports ports() const {
        // Filled by position, so this order has to match the members of LibraryModel::Ports.
        return {mainQueue, background, timers, launcher, http,       defaults,
                loginItem, inhibitor,  system, desktop,  libraryLock};
    }
    std::shared_ptr<LibraryModel> makeModel() const { return LibraryModel::create(ports()); }
    // Valid only while a session exists; before the model has made one, the pointer is null.
    FakeHttpSession& session() const { return *http->session; }

    // Launch, announce `port`, and run everything that follows.
    void bringOnline(LibraryModel& model, std::int64_t port = 5001) {
        model.start();
        // The launch must have been accepted, or there is no child to feed.
        auto child = launcher->last();
        // Fed before the jobs run: the reader works on this same thread, so nobody could feed it
        // once it was waiting.
        child->stdoutSource->feed("{\"port\":" + std::to_string(port) + "}\n");
        // The background goes first because the reader's result reaches the main queue only from
        // there. An HTTP request sent along the way stays open until the test answers it.
        background->runAll();
        mainQueue->runAll();
    }
};

inline HttpResult ok(const std::string& body) {
    return HttpResult{false, 200, body};
}
inline HttpResult statusCode(int code, const std::string& body = "") {
    // An error code such as 500 is still a completed exchange, so the transport flag stays false.
    return HttpResult{false, code, body};
}
inline HttpResult transportFailure() {
    // No response arrived, so there is neither a status code nor a body.
    return HttpResult{true, 0, ""};
}

} // namespace oskeltra::fakes
