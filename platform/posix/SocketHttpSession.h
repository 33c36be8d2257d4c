#pragma once

#include "platform/HttpSession.h"

#include <QObject>
#include <chrono>
#include <memory>
#include <vector>

namespace oskeltra {

// HTTP/1.1 over plain non-blocking sockets, one kept-alive connection per server reused from
// request to request, responses read by http-parser. Servers are named by address literals or
// `localhost`; nothing is looked up. No proxy, no cache, no cookies, no redirects, no
// compression, nothing on disk; http only. Results reach `done` through the event loop,
// never once the session is gone.
class SocketHttpSession : public HttpSession {
public:
    // Bodies longer than this are a transport failure.
    static constexpr qint64 maxBodyBytes = qint64{1024} * 1024;

    // The session's time-out is an inactivity limit: it runs from the last byte either way.
    // A request's own time-out limits it as a whole, from sending it to the last byte of the
    // answer; `requestLimitCap` shortens that for every request (tests use a short one).
    explicit SocketHttpSession(
        const HttpSessionConfig& config,
        std::chrono::milliseconds requestLimitCap = std::chrono::milliseconds::max());
    ~SocketHttpSession() override;

    void send(const HttpRequest& request, std::function<void(HttpResult)> done) override;

    // Connections open now, busy or idle; for tests.
    std::size_t openConnections() const { return connections.size(); }

private:
    struct Target;
    struct Exchange;
    struct Connection;

    // Each of these may end the exchange and retire `connection`: nothing may touch it after.
    void start(std::unique_ptr<Exchange> exchange);
    Connection* open(const Exchange& exchange);
    void transmit(Connection& connection);
    void writable(Connection& connection);
    void readable(Connection& connection);
    void closed(Connection& connection);
    void timedOut(Connection& connection);
    void complete(Connection& connection, bool closing);
    void fail(Connection& connection);
    void retire(Connection& connection);
    void deliver(std::function<void(HttpResult)> done, HttpResult result);

    HttpSessionConfig config;
    std::chrono::milliseconds requestLimitCap;
    // The URL last asked for, parsed; the same one is asked for again and again.
    std::shared_ptr<const Target> lastTarget;
    // Receiver of every notifier and timer connection and of queued deliveries; destroyed first.
    std::unique_ptr<QObject> context;
    std::vector<std::unique_ptr<Connection>> connections;
};

} // namespace oskeltra
