#include "Listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace oskeltra {

namespace {

// httplib's default adds SO_REUSEPORT, which would let a second host share a busy port.
void reuseAddressOnly(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

} // namespace

Listener::Listener() {
    http.set_tcp_nodelay(true);
    http.set_socket_options(reuseAddressOnly);
    http.set_keep_alive_max_count(1000);
    http.set_keep_alive_timeout(5);
    // A stalled client must not hold a worker, or the exit, for long.
    http.set_read_timeout(2, 0);
    http.set_write_timeout(2, 0);
    http.new_task_queue = [] { return new httplib::ThreadPool(4); };
}

Listener::~Listener() {
    stop();
    if (thread.joinable())
        thread.join();
}

std::optional<std::uint16_t> Listener::bind(const std::string& host, std::uint16_t port) {
    if (port == 0) {
        const int bound = http.bind_to_any_port(host);
        if (bound <= 0 || bound > 65535)
            return std::nullopt;
        return static_cast<std::uint16_t>(bound);
    }
    if (!http.bind_to_port(host, port))
        return std::nullopt;
    return port;
}

bool Listener::start(std::function<void()> onEnded) {
    std::promise<void> finished;
    done = finished.get_future();
    thread =
        std::thread([this, onEnded = std::move(onEnded), finished = std::move(finished)]() mutable {
            http.listen_after_bind();
            finished.set_value();
            if (!stopping && onEnded)
                onEnded();
        });
    // stop() is a no-op until the server runs, so callers may only go on once it does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!http.is_running()) {
        if (ended() || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool Listener::ended() const {
    return done.valid() && done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void Listener::stop() {
    stopping = true;
    http.stop();
}

bool Listener::finish(std::chrono::steady_clock::time_point deadline) {
    if (!thread.joinable())
        return true;
    if (done.wait_until(deadline) != std::future_status::ready)
        return false;
    thread.join();
    return true;
}

} // namespace oskeltra
