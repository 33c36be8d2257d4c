#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oskeltra {

struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{60000};
};

struct HttpResult {
    bool transportError = true; // no HTTP response at all
    int statusCode = 0;
    std::string body;
};

// How the one session is made: nothing on disk, no proxy, a per-request time-out.
struct HttpSessionConfig {
    std::chrono::milliseconds requestTimeout{4000};
};

class HttpSession {
public:
    virtual ~HttpSession() = default;
    // Sends without blocking; `done` runs exactly once, later, on the main thread.
    virtual void send(const HttpRequest& request, std::function<void(HttpResult)> done) = 0;
};

class HttpSessionFactory {
public:
    virtual ~HttpSessionFactory() = default;
    virtual std::unique_ptr<HttpSession> makeSession(const HttpSessionConfig& config) = 0;
};

} // namespace oskeltra
