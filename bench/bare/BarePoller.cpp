#include "bench/bare/BarePoller.h"

#include "bench/Probe.h"
#include "model/Texts.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace oskeltra::bench {

BarePoller::BarePoller(std::string host, std::string dataDirectory,
                       std::chrono::milliseconds interval,
                       std::function<void(const QString&)> shown)
    : host(std::move(host))
    , dataDirectory(std::move(dataDirectory))
    , shown(std::move(shown)) {
    timer.setInterval(interval);
    QObject::connect(&timer, &QTimer::timeout, this, [this] { tick(); });
    std::random_device random;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < 64; ++i)
        token += hex[random() % 16];
}

BarePoller::~BarePoller() {
    closeSocket();
    if (pid > 0)
        ::kill(pid, SIGTERM);
}

bool BarePoller::launch() {
    delete outputNotifier;
    outputNotifier = nullptr;
    delete exitNotifier;
    exitNotifier = nullptr;
    if (output >= 0)
        ::close(output);
    output = -1;
    line.clear();
    port = 0;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.push_back("PHOTO_CONTROL_TOKEN=" + token);
    environment.push_back("PHOTO_CONTROL_PARENT=" + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{
        host,     "--desktop-control", "--data",        dataDirectory, "--port", "8732",
        "--bind", "0.0.0.0",           "--device-name", "bench"};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const int failed =
        ::posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (failed != 0) {
        ::close(pipeFds[0]);
        pid = -1;
        return false;
    }
    output = pipeFds[0];
    ::fcntl(output, F_SETFL, O_NONBLOCK);
    outputNotifier = new QSocketNotifier(output, QSocketNotifier::Read, this);
    QObject::connect(outputNotifier, &QSocketNotifier::activated, this, [this] { readLine(); });
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        exitNotifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
        QObject::connect(exitNotifier, &QSocketNotifier::activated, this, [this] { hostGone(); });
    }
    return true;
}

void BarePoller::readLine() {
    char buffer[512];
    const auto got = ::read(output, buffer, sizeof buffer);
    if (got < 0 && errno == EAGAIN)
        return;
    bool complete = got <= 0;
    for (ssize_t i = 0; i < got && !complete; ++i) {
        if (buffer[i] == '\n')
            complete = true;
        else
            line += buffer[i];
    }
    if (!complete && line.size() < 512)
        return;
    report("line" + suffix, monotonicNs());
    outputNotifier->setEnabled(false);
    const auto decoded = nlohmann::json::parse(line, nullptr, false);
    if (decoded.is_object() && decoded.contains("port") && decoded["port"].is_number_integer())
        port = decoded["port"].get<int>();
    if (port <= 0)
        return;
    report("ready" + suffix, monotonicNs());
    request = "GET /desktop/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    tick();
    timer.start();
}

bool BarePoller::connectSocket() {
    socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Loopback connects at once; no need to wait for it on the event loop.
    if (::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closeSocket();
        return false;
    }
    int yes = 1;
    ::setsockopt(socketFd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ::fcntl(socketFd, F_SETFL, O_NONBLOCK);
    socketNotifier = new QSocketNotifier(socketFd, QSocketNotifier::Read, this);
    QObject::connect(socketNotifier, &QSocketNotifier::activated, this, [this] { readAnswer(); });
    return true;
}

void BarePoller::closeSocket() {
    delete socketNotifier;
    socketNotifier = nullptr;
    if (socketFd >= 0)
        ::close(socketFd);
    socketFd = -1;
    waiting = false;
}

void BarePoller::tick() {
    if (onTick)
        onTick(++ticks);
    if (waiting)
        return;
    if (socketFd < 0 && !connectSocket())
        return;
    if (::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        closeSocket();
        return;
    }
    answer.clear();
    waiting = true;
}

void BarePoller::readAnswer() {
    char buffer[4096];
    for (;;) {
        const auto got = ::recv(socketFd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EAGAIN)
            break;
        if (got <= 0) {
            closeSocket();
            return;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    const auto headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return;
    const auto lengthAt = answer.find("Content-Length: ");
    if (lengthAt == std::string::npos || lengthAt > headEnd) {
        closeSocket();
        return;
    }
    const auto length = std::strtoul(answer.c_str() + lengthAt + 16, nullptr, 10);
    if (answer.size() < headEnd + 4 + length)
        return;
    waiting = false;
    const auto body = nlohmann::json::parse(answer.begin() + static_cast<long>(headEnd) + 4,
                                            answer.end(), nullptr, false);
    if (!body.is_object() || !body.contains("online"))
        return;
    if (onStatus)
        onStatus();
    const std::string message = body.value("message", std::string());
    const QString text = body.value("online", false) ? QStringLiteral("局域网在线")
                                                     : QString::fromStdString(message);
    if (text != lastText) {
        lastText = text;
        shown(text);
    }
}

void BarePoller::hostGone() {
    exitNotifier->setEnabled(false);
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED);
    ::close(pidfd);
    pidfd = -1;
    pid = -1;
    timer.stop();
    closeSocket();
    report("stopped" + suffix, monotonicNs());
    lastText = QString::fromUtf8(texts::hostStopped);
    shown(lastText);
}

} // namespace oskeltra::bench
