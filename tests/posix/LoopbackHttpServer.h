#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace oskeltra::test {

// A deliberately misbehaving HTTP server on 127.0.0.1 (an ephemeral port), one
// connection at a time, closing each after its answer. It records every request as
// received: head and, when a Content-Length says so, body.
// A socket listening on 127.0.0.1 at a port the system picks, which goes to `port`; throws
// when there is none to be had.
int listenOnLoopback(std::uint16_t& port);

class LoopbackHttpServer {
public:
    enum class Mode {
        Answer,   // status, headers and body, after `delay`
        Silent,   // reads the request and never answers
        CutShort, // announces the whole body, sends half of it, closes
        Garbage,  // a line that is no HTTP status line, then closes
        Endless,  // status and headers, then body bytes until the client hangs up
    };

    struct Behaviour {
        Mode mode = Mode::Answer;
        int status = 200;
        std::string body{};
        std::vector<std::pair<std::string, std::string>> headers{};
        std::chrono::milliseconds delay{0};
        bool contentLength = true; // false: the body ends with the connection
    };

    explicit LoopbackHttpServer(Behaviour behaviour);
    ~LoopbackHttpServer();

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return boundPort; }
    std::string url(const std::string& path = "/desktop/status") const;

    std::vector<std::string> requests() const;
    std::size_t requestCount() const;
    std::size_t connectionCount() const;

private:
    void serve();
    void handle(int connection);
    // Sleeps up to `delay`; false when the server is stopping.
    bool pause(std::chrono::milliseconds delay);
    // False when the client hung up or the server is stopping.
    bool sendAll(int connection, const std::string& bytes);

    Behaviour behaviour;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::uint16_t boundPort = 0;

    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    std::vector<std::string> received;
    std::size_t connections = 0;

    std::thread thread;
};

// Splits a raw request into the request line and its header lines, in order.
struct RawRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    static RawRequest parse(const std::string& raw);
    // Every value under `name`, compared without regard to case.
    std::vector<std::string> values(const std::string& name) const;
};

} // namespace oskeltra::test
