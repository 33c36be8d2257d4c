/*
 * Serves scripted, often faulty HTTP answers to a client under test, from one thread started by
 * the constructor. That thread accepts a connection, reads one request, records it and then
 * answers as the chosen mode says, so a second client waits until the first is done with. The
 * recorded requests, the connection count and the stop flag are shared with the test's thread
 * under one mutex. Stopping takes two signals, since the thread may be in poll or in a timed wait:
 * a byte in the wake pipe and the condition variable.
 */
#include "tests/posix/LoopbackHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace oskeltra::test {

namespace {

// Bytes accepted while the blank line that ends the head has yet to come; a body is not held to
// it.
constexpr std::size_t maxHead = 64 * 1024;

std::string lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for a negative char, which a byte
    // above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

RawRequest RawRequest::parse(const std::string& raw) {
    RawRequest request;
    const auto headEnd = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, headEnd);
    if (headEnd != std::string::npos)
        request.body = raw.substr(headEnd + 4);
    std::size_t start = 0;
    bool first = true;
    while (start <= head.size()) {
        auto end = head.find("\r\n", start);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(start, end - start);
        if (first) {
            const auto space = line.find(' ');
            const auto second = line.find(' ', space + 1);
            request.method = line.substr(0, space);
            // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2
            // characters from 4.
            request.target = line.substr(space + 1, second - space - 1);
            first = false;
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }
        start = end + 2;
    }
    return request;
}

std::vector<std::string> RawRequest::values(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name))
            found.push_back(value);
    return found;
}

int listenOnLoopback(std::uint16_t& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        throw std::runtime_error("socket");
    // The zeroed address leaves the port at 0, which asks the system for a free one; getsockname
    // then tells which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        ::close(listener);
        throw std::runtime_error("bind");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

LoopbackHttpServer::LoopbackHttpServer(Behaviour behaviour)
    : behaviour(std::move(behaviour)) {
    if (::pipe2(wake, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    listener = listenOnLoopback(boundPort);
    // Started last, because serve() uses the pipe and the listener at once.
    thread = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    {
        // Set under the mutex so that pause() cannot test the flag, miss the notification and then
        // sleep on.
        std::lock_guard lock(mutex);
        stopped = true;
    }
    stopping.notify_all();
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(wake[1], &byte, 1);
    // The descriptors are closed only after the join, as the thread polls them until it returns.
    thread.join();
    ::close(listener);
    ::close(wake[0]);
    ::close(wake[1]);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(boundPort) + path;
}

std::vector<std::string> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex);
    return received;
}

std::size_t LoopbackHttpServer::requestCount() const {
    std::lock_guard lock(mutex);
    return received.size();
}

std::size_t LoopbackHttpServer::connectionCount() const {
    std::lock_guard lock(mutex);
    return connections;
}

void LoopbackHttpServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The byte in the pipe is never read, so every later poll sees it too. One in handle() or
        // sendAll() gives up its connection, and this one then ends the thread.
        if (fds[1].revents)
            return;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        {
            std::lock_guard lock(mutex);
            ++connections;
        }
        handle(connection);
        ::close(connection);
    }
}

void LoopbackHttpServer::handle(int connection) {
    std::string raw;
    // Full size of the request, unknown until the head is in: a head of 60 bytes with its blank
    // line and a Content-Length of 5 make 65.
    std::size_t wanted = std::string::npos;
    for (;;) {
        if (wanted == std::string::npos) {
            if (const auto headEnd = raw.find("\r\n\r\n"); headEnd != std::string::npos) {
                const auto request = RawRequest::parse(raw);
                const auto lengths = request.values("Content-Length");
                wanted = headEnd + 4 + (lengths.empty() ? 0 : std::stoul(lengths.front()));
            } else if (raw.size() > maxHead) {
                return;
            }
        }
        if (wanted != std::string::npos && raw.size() >= wanted)
            break;
        pollfd fds[2] = {{connection, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        char buffer[4096];
        const auto got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return; // the client gave up before the request was whole
        raw.append(buffer, static_cast<std::size_t>(got));
    }
    {
        // Recorded before any answer goes out, so a client that has its answer finds the request
        // counted. Silent mode records its request too.
        std::lock_guard lock(mutex);
        received.push_back(raw);
    }

    const auto& b = behaviour;
    if (b.mode == Mode::Silent) {
        pause(std::chrono::hours(1));
        return;
    }
    if (!pause(b.delay))
        return;
    if (b.mode == Mode::Garbage) {
        sendAll(connection, "SSH-2.0-nothing to see here\r\n\r\n");
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(b.status) + " " + reason(b.status) + "\r\n";
    for (const auto& [name, value] : b.headers)
        head += name + ": " + value + "\r\n";
    // CutShort relies on this: a body of 10 bytes is announced as 10, but 5 are sent.
    if (b.contentLength)
        head += "Content-Length: " + std::to_string(b.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    sendAll(connection, head);
    if (b.mode == Mode::Endless) {
        const std::string chunk(64 * 1024, 'e');
        while (sendAll(connection, chunk)) {
        }
        return;
    }
    if (b.mode == Mode::CutShort)
        sendAll(connection, b.body.substr(0, b.body.size() / 2));
    else
        sendAll(connection, b.body);
    ::shutdown(connection, SHUT_WR);
}

bool LoopbackHttpServer::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // wait_for returns the flag itself, so a wait that ran its full time gives false, turned here
    // into true. A delay of zero returns at once.
    return !stopping.wait_for(lock, delay, [this] { return stopped; });
}

bool LoopbackHttpServer::sendAll(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd fds[2] = {{connection, POLLOUT, 0}, {wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents)
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the
        // test program. send may take only part, hence the loop.
        const auto n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false; // the client hung up
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace oskeltra::test
