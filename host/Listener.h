#pragma once

#include "Http.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace oskeltra {

// One HTTP/1.1 endpoint served on the host's single event loop, set up alike for the
// control port and the phone: no delayed-ACK stalls on keep-alive answers, no shared ports,
// and no client that can hold up another. Idle, it waits in epoll and nowhere else.
class Listener {
public:
    // A new connection, and a kept-alive one from the first byte of its next request, has
    // this long to deliver the whole request.
    static constexpr std::chrono::seconds requestTime{2};
    // How long a kept-alive connection may sit between requests.
    static constexpr std::chrono::seconds keepAliveTime{5};
    static constexpr std::chrono::seconds writeTime{2};

    Listener(boost::asio::io_context& io, HttpHandler handler);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds and listens; port 0 takes an ephemeral one. The bound port, or nothing.
    std::optional<std::uint16_t> bind(const std::string& host, std::uint16_t port);

    // Starts accepting; `onFailed` runs on the loop if accepting fails for good.
    void start(std::function<void()> onFailed);

private:
    void accept();

    boost::asio::io_context& io;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer pause;
    // Shared with the connections, which may outlive the listener by a moment at exit.
    std::shared_ptr<const HttpHandler> handler;
    std::function<void()> onFailed;
};

} // namespace oskeltra
