/*
 * Wraps the timer, launcher and HTTP ports in decorators that pass calls on to the real objects
 * and call a probe at chosen moments. probePorts puts the wrappers in place of the caller's ports,
 * and the three hold one Shared between them. A launch goes through ProbedLauncher to a
 * ProbedChild, whose output is read through a ProbedOutput; a request goes through ProbedHttp to a
 * ProbedSession. A probe left unset is skipped, and the call goes on as usual.
 */
#include "bench/harness/ProbedPorts.h"

#include "platform/ChildProcess.h"
#include "platform/HttpSession.h"
#include "platform/Timer.h"

#include <memory>

namespace oskeltra::bench {

namespace {

// Wrappers and their callbacks each hold a reference, so it lives until the last of them is gone.
// No lock guards it: the probes are set before the wrappers exist, and ticks changes only in timer
// callbacks.
struct Shared {
    PortProbes probes;
    int ticks = 0;
};

class ProbedTimers : public TimerFactory {
public:
    ProbedTimers(std::shared_ptr<TimerFactory> real, std::shared_ptr<Shared> shared)
        : real(std::move(real))
        , shared(std::move(shared)) {}
    std::shared_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> tick) override {
        // With a probe interval of 50 ms, a timer asked for at 1000 ms runs every 50 ms; at 0 it
        // keeps its 1000 ms.
        if (shared->probes.interval.count() > 0)
            interval = shared->probes.interval;
        // The callback holds shared, not this, so it may outlive the factory wrapper. The first
        // tick is numbered 1, and the count runs on when a later timer is scheduled, as after a
        // host restart.
        return real->scheduleRepeating(interval, [shared = shared, tick = std::move(tick)] {
            if (shared->probes.tick)
                shared->probes.tick(++shared->ticks);
            tick();
        });
    }

private:
    std::shared_ptr<TimerFactory> real;
    std::shared_ptr<Shared> shared;
};

class ProbedOutput : public ByteSource {
public:
    ProbedOutput(std::shared_ptr<ByteSource> real, std::shared_ptr<Shared> shared)
        : real(std::move(real))
        , shared(std::move(shared)) {}
    Read readByte(std::uint8_t& byte) override {
        const Read read = real->readByte(byte);
        // Fires once per output, at the first newline or at the first read that yields no byte, so
        // output that ends without a newline still reports.
        if (!done && (read != Read::Byte || byte == '\n')) {
            done = true;
            if (shared->probes.lineRead)
                shared->probes.lineRead();
        }
        return read;
    }
    // The real drain (whole reads, a wait in the kernel), not the byte-by-byte default.
    void discardRest() override { real->discardRest(); }

private:
    std::shared_ptr<ByteSource> real;
    std::shared_ptr<Shared> shared;
    bool done = false;
};

class ProbedChild : public ChildProcess {
public:
    ProbedChild(std::shared_ptr<ChildProcess> real, std::shared_ptr<Shared> shared)
        : real(std::move(real))
        , shared(std::move(shared)) {}
    std::int32_t processIdentifier() const override { return real->processIdentifier(); }
    bool isRunning() const override { return real->isRunning(); }
    void terminate() override { real->terminate(); }
    void kill() override { real->kill(); }
    bool waitUntilExit(std::chrono::milliseconds limit) override {
        return real->waitUntilExit(limit);
    }
    bool writeInput(std::string_view bytes) override { return real->writeInput(bytes); }
    bool closeInput() override { return real->closeInput(); }
    std::shared_ptr<ByteSource> output() override {
        return std::make_shared<ProbedOutput>(real->output(), shared);
    }

private:
    std::shared_ptr<ChildProcess> real;
    std::shared_ptr<Shared> shared;
};

class ProbedLauncher : public ProcessLauncher {
public:
    ProbedLauncher(std::shared_ptr<ProcessLauncher> real, std::shared_ptr<Shared> shared)
        : real(std::move(real))
        , shared(std::move(shared)) {}
    std::shared_ptr<ChildProcess> launch(const LaunchPlan& plan,
                                         std::function<void(std::int32_t)> onExit) override {
        auto child = real->launch(plan, std::move(onExit));
        // A failed launch must stay null, or the caller would take the wrapper for a running
        // child.
        if (!child)
            return nullptr;
        return std::make_shared<ProbedChild>(std::move(child), shared);
    }

private:
    std::shared_ptr<ProcessLauncher> real;
    std::shared_ptr<Shared> shared;
};

class ProbedSession : public HttpSession {
public:
    ProbedSession(std::unique_ptr<HttpSession> real, std::shared_ptr<Shared> shared)
        : real(std::move(real))
        , shared(std::move(shared)) {}
    void send(const HttpRequest& request, std::function<void(HttpResult)> done) override {
        // The probe runs before done, so a count kept there already includes this answer when the
        // caller handles it. Failed results count too.
        real->send(request, [shared = shared, done = std::move(done)](HttpResult result) {
            if (shared->probes.answered)
                shared->probes.answered();
            done(std::move(result));
        });
    }

private:
    std::unique_ptr<HttpSession> real;
    std::shared_ptr<Shared> shared;
};

class ProbedHttp : public HttpSessionFactory {
public:
    ProbedHttp(std::shared_ptr<HttpSessionFactory> real, std::shared_ptr<Shared> shared)
        : real(std::move(real))
        , shared(std::move(shared)) {}
    std::unique_ptr<HttpSession> makeSession(const HttpSessionConfig& config) override {
        return std::make_unique<ProbedSession>(real->makeSession(config), shared);
    }

private:
    std::shared_ptr<HttpSessionFactory> real;
    std::shared_ptr<Shared> shared;
};

} // namespace

void probePorts(LibraryModel::Ports& ports, PortProbes probes) {
    auto shared = std::make_shared<Shared>();
    shared->probes = std::move(probes);
    // Each wrapper takes the real port before its slot is overwritten, so this must run before the
    // ports are handed on.
    ports.timers = std::make_shared<ProbedTimers>(ports.timers, shared);
    ports.launcher = std::make_shared<ProbedLauncher>(ports.launcher, shared);
    ports.http = std::make_shared<ProbedHttp>(ports.http, shared);
}

} // namespace oskeltra::bench
