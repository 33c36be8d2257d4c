#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <httplib.h>
#include <optional>
#include <string>
#include <thread>

namespace oskeltra {

// One HTTP server on a thread of its own, set up alike for both of the host's endpoints:
// no delayed-ACK stalls on keep-alive answers, no shared ports, a small worker pool.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    httplib::Server& routes() { return http; }

    // Binds and listens; port 0 takes an ephemeral one. The bound port, or nothing.
    std::optional<std::uint16_t> bind(const std::string& host, std::uint16_t port);

    // Starts accepting; `onEnded` runs on the server thread if serving ends without stop().
    // False when the server did not come up in time.
    bool start(std::function<void()> onEnded);

    bool ended() const;
    void stop();

    // Waits for the server thread until `deadline`; true when it has been joined.
    bool finish(std::chrono::steady_clock::time_point deadline);

private:
    httplib::Server http;
    std::thread thread;
    std::future<void> done;
    std::atomic<bool> stopping{false};
};

} // namespace oskeltra
