#pragma once

#include "platform/HttpSession.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

namespace oskeltra {

// HTTP/1.1 over plain QTcpSockets, one kept-alive connection per server reused from request
// to request, responses read by http-parser. No proxy, no cache, no cookies, no redirects,
// no compression, nothing on disk; http only. Results reach `done` through the event loop,
// never once the session is gone.
class SocketHttpSession : public HttpSession {
public:
    // Bodies longer than this are a transport failure.
    static constexpr qint64 maxBodyBytes = qint64{1024} * 1024;

    explicit SocketHttpSession(const HttpSessionConfig& config);
    ~SocketHttpSession() override;

    void send(const HttpRequest& request, std::function<void(HttpResult)> done) override;

    // Connections open now, busy or idle; for tests.
    std::size_t openConnections() const { return connections.size(); }

private:
    struct Exchange;
    struct Connection;

    void start(std::unique_ptr<Exchange> exchange);
    Connection& connect(const Exchange& exchange);
    bool pending(std::uint64_t id) const;
    void transmit(Connection& connection);
    // False once the exchange on `connection` has ended (and the connection may be gone).
    bool received(Connection& connection);
    void closed(Connection& connection);
    void timedOut(Connection& connection);
    void complete(Connection& connection);
    void fail(Connection& connection);
    void retire(Connection& connection);
    void deliver(std::function<void(HttpResult)> done, HttpResult result);

    HttpSessionConfig config;
    // Receiver of every socket and timer connection and of queued deliveries; destroyed first.
    std::unique_ptr<QObject> context;
    std::vector<std::unique_ptr<Connection>> connections;
    std::uint64_t lastConnection = 0;
};

} // namespace oskeltra
