// A host that misbehaves on purpose, placed (as a link) at <resources>/Tavrin/Tavrin. The
// model decides the argument vector, so the behaviour comes from the environment:
//   HOSTILE_MODE    what to do wrong (the modes are listed in `run` below)
//   HOSTILE_RECORD  a directory for notes the test reads, named after our pid:
//                   <pid>.grandchild  the pid of the grandchild that holds our pipes
//                   <pid>.flood       bytes written after the readiness line so far
//                   <pid>.requests    one byte per status request received
//                   <pid>.posts       one byte per POST received (mode "close-on-post")
//                   <pid>.fds         the descriptors we were started with, one a line
//                   token             the control token (mode "relay" only)
//   HOSTILE_EXEC    the real host that mode "relay" becomes once it has taken its notes
// Every mode that serves does so on 127.0.0.1, and demands the bearer token of
// PHOTO_CONTROL_TOKEN unless the mode is about answering wrongly. Whatever happens, the
// process ends by itself after two minutes, so a failed test leaves nothing behind for long.

#include "platform/posix/TransferAll.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned lifetimeSeconds = 120;
constexpr unsigned grandchildLifetimeSeconds = 30;

char** program = nullptr;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string recordPath(const std::string& name) {
    const std::string dir = environment("HOSTILE_RECORD");
    if (dir.empty())
        return {};
    return dir + "/" + name;
}

bool writeAll(int fd, std::string_view bytes) {
    return oskeltra::transferAll(bytes.size(), [&](std::size_t done, std::size_t left) {
        return ::write(fd, bytes.data() + done, left);
    });
}

void note(const std::string& name, const std::string& text) {
    const auto path = recordPath(name);
    if (path.empty())
        return;
    const std::string partial = path + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeAll(fd, text);
    ::close(fd);
    // Whole or not at all, for a reader that polls for the file.
    ::rename(partial.c_str(), path.c_str());
}

std::string pidName(const char* suffix) {
    return std::to_string(::getpid()) + suffix;
}

[[noreturn]] void sleepForever() {
    for (;;)
        ::pause();
}

void announce(const std::string& text) {
    writeAll(STDOUT_FILENO, text);
}

std::string readinessLine(int port) {
    return "{\"port\":" + std::to_string(port) + "}";
}

// The descriptors open right now, as "<fd> <target>" lines.
std::string openDescriptors() {
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return "unreadable\n";
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own)
            continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        list += std::to_string(fd) + " " + (n > 0 ? std::string(target, n) : "?") + "\n";
    }
    ::closedir(dir);
    return list;
}

// --- a deliberately small HTTP/1.1 server -----------------------------------------------

enum class Answer {
    Good,      // 200 with a valid status
    Status401, // each of these carries a valid body, so a client that ignores the
    Status404, // status code would wrongly go online
    Status500,
    Status201,
    Status204,   // no body, as the protocol demands
    InvalidBody, // 200, a body lacking "remote"
    OverCap,     // 200, a valid body padded beyond 1 MiB
    Slow,        // 200 with a valid body, six seconds late
    CutBody,     // the whole valid body, but Content-Length promises more, then close
    NeverAccept, // listens, never accepts
    ClosePost,   // keeps connections alive; answers GET, hangs up on a POST unanswered
    Trickle,     // 200 with a valid body, one byte a second
};

const char* goodBody =
    R"({"online":true,"message":"","pairing":"hostile-pairing","folder":"/","remote":false})";

std::string response(int code, const char* reason, const std::string& body,
                     std::size_t announcedLength) {
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(announcedLength) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string response(int code, const char* reason, const std::string& body) {
    return response(code, reason, body, body.size());
}

// Reads the request head; nothing when the client goes away first or sends too much.
std::optional<std::string> readHead(int fd) {
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > 16 * 1024)
            return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
}

bool hasBearer(const std::string& head, const std::string& token) {
    return !token.empty() &&
           head.find("\r\nAuthorization: Bearer " + token + "\r\n") != std::string::npos;
}

// One kept-alive connection: every GET answered, a POST met by the close alone.
void serveKeptAlive(int fd, const std::string& token, int requestLog, int postLog) {
    for (;;) {
        const auto head = readHead(fd);
        if (!head)
            break;
        if (requestLog >= 0)
            writeAll(requestLog, "r");
        if (head->rfind("POST ", 0) == 0) {
            if (postLog >= 0)
                writeAll(postLog, "p");
            break;
        }
        const std::string body = hasBearer(*head, token) ? goodBody : "";
        const std::string reply =
            std::string(hasBearer(*head, token) ? "HTTP/1.1 200 OK" : "HTTP/1.1 401 Unauthorized") +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        if (!writeAll(fd, reply))
            break;
    }
    ::close(fd);
}

// The whole answer, a byte a second, for as long as the client stays.
void trickle(int fd, const std::string& token) {
    const auto head = readHead(fd);
    if (head) {
        const std::string reply = hasBearer(*head, token) ? response(200, "OK", goodBody)
                                                          : response(401, "Unauthorized", "");
        for (char c : reply) {
            if (!writeAll(fd, std::string_view(&c, 1)))
                break;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    ::close(fd);
}

void serveOne(int fd, Answer answer, const std::string& token, int requestLog, int postLog) {
    if (answer == Answer::ClosePost) {
        serveKeptAlive(fd, token, requestLog, postLog);
        return;
    }
    if (answer == Answer::Trickle) {
        if (requestLog >= 0)
            writeAll(requestLog, "r");
        trickle(fd, token);
        return;
    }
    const auto head = readHead(fd);
    if (!head) {
        ::close(fd);
        return;
    }
    if (requestLog >= 0)
        writeAll(requestLog, "r");
    std::string reply;
    switch (answer) {
    case Answer::Good:
    case Answer::Slow:
        reply = hasBearer(*head, token) ? response(200, "OK", goodBody)
                                        : response(401, "Unauthorized", "");
        if (answer == Answer::Slow)
            std::this_thread::sleep_for(std::chrono::seconds(6));
        break;
    case Answer::Status401:
        reply = response(401, "Unauthorized", goodBody);
        break;
    case Answer::Status404:
        reply = response(404, "Not Found", goodBody);
        break;
    case Answer::Status500:
        reply = response(500, "Internal Server Error", goodBody);
        break;
    case Answer::Status201:
        reply = response(201, "Created", goodBody);
        break;
    case Answer::Status204:
        reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        break;
    case Answer::InvalidBody:
        reply = response(200, "OK", R"({"online":true,"message":"","pairing":"p","folder":"/"})");
        break;
    case Answer::OverCap: {
        std::string body =
            R"({"online":true,"message":"","pairing":"p","folder":"/","remote":false,"pad":")";
        body.append(1024 * 1024 + 4096, 'x');
        body += "\"}";
        reply = response(200, "OK", body);
        break;
    }
    case Answer::CutBody:
        reply = response(200, "OK", goodBody, std::strlen(goodBody) + 100);
        break;
    case Answer::NeverAccept:
    case Answer::ClosePost:
    case Answer::Trickle:
        break;
    }
    writeAll(fd, reply);
    // Let the client read everything before the close, so the cut is the body's alone.
    ::shutdown(fd, SHUT_WR);
    char drain[256];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
    ::close(fd);
}

// Binds 127.0.0.1 on a free port and serves in the background; the port, or -1.
int serve(Answer answer) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    const int port = ntohs(address.sin_port);
    if (answer == Answer::NeverAccept)
        return port;

    std::string token = environment("PHOTO_CONTROL_TOKEN");
    int requestLog = -1;
    if (const auto path = recordPath(pidName(".requests")); !path.empty())
        requestLog = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int postLog = -1;
    if (const auto path = recordPath(pidName(".posts"));
        !path.empty() && answer == Answer::ClosePost)
        postLog = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::thread([listener, answer, token, requestLog, postLog] {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            std::thread(serveOne, fd, answer, token, requestLog, postLog).detach();
        }
    }).detach();
    return port;
}

// --- the modes ----------------------------------------------------------------------------

int serveAndAnnounce(Answer answer) {
    const int port = serve(answer);
    if (port < 0)
        return 1;
    announce(readinessLine(port) + "\n");
    sleepForever();
}

int run(const std::string& mode) {
    if (mode == "exit-0")
        return 0;
    if (mode == "exit-1")
        return 1;
    if (mode == "crash-after-announcing") {
        const int port = serve(Answer::Good);
        announce(readinessLine(port) + "\n");
        // Long enough for the model to take the port and start polling.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
        return 1;
    }
    if (mode == "never-announce")
        sleepForever();
    if (mode == "garbage") {
        announce(std::string("\x01\xff\xfe garbage \x00\xc3(", 16) + "\n");
        sleepForever();
    }
    if (mode == "long-line") {
        // A valid object, but longer than the reader takes.
        const int port = serve(Answer::Good);
        std::string line = "{\"port\":" + std::to_string(port) + ",";
        line += std::string(600, ' ') + "\"more\":1}\n";
        announce(line);
        sleepForever();
    }
    if (mode == "long-padded-line") {
        // A valid object within the first 512 bytes, then blanks past them, then junk.
        const int port = serve(Answer::Good);
        std::string line = readinessLine(port);
        line.append(600 - line.size(), ' ');
        announce(line + "junk\n");
        sleepForever();
    }
    if (mode == "port-as-string") {
        const int port = serve(Answer::Good);
        announce("{\"port\":\"" + std::to_string(port) + "\"}\n");
        sleepForever();
    }
    if (mode == "log-line-first") {
        const int port = serve(Answer::Good);
        announce("Tavrin starting up\n" + readinessLine(port) + "\n");
        sleepForever();
    }
    if (mode == "no-line-feed") {
        const int port = serve(Answer::Good);
        announce(readinessLine(port));
        ::close(STDOUT_FILENO);
        sleepForever();
    }
    if (mode == "ignore-term") {
        std::signal(SIGTERM, SIG_IGN);
        return serveAndAnnounce(Answer::Good);
    }
    if (mode == "flood") {
        // A host that logs to its standard output: 50 MiB after the readiness line, while
        // it serves. It blocks for good should nobody read the pipe once it is full.
        const int port = serve(Answer::Good);
        announce(readinessLine(port) + "\n");
        const std::string chunk(64 * 1024, 'f');
        constexpr unsigned long long floodBytes = 50ULL * 1024 * 1024;
        unsigned long long total = 0;
        while (total < floodBytes && writeAll(STDOUT_FILENO, chunk)) {
            total += chunk.size();
            if (total % (1024 * 1024) == 0)
                note(pidName(".flood"), std::to_string(total));
        }
        sleepForever();
    }
    if (mode == "grandchild") {
        // The grandchild keeps our standard output open after we are gone; we never announce.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::alarm(grandchildLifetimeSeconds);
            sleepForever();
        }
        if (grandchild < 0)
            return 1;
        note(pidName(".grandchild"), std::to_string(grandchild));
        sleepForever();
    }
    if (mode == "relay") {
        note(pidName(".fds"), openDescriptors());
        note("token", environment("PHOTO_CONTROL_TOKEN"));
        const std::string real = environment("HOSTILE_EXEC");
        if (real.empty())
            return 1;
        ::alarm(0);
        std::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> argv;
        std::string self = real;
        argv.push_back(self.data());
        for (char** arg = program + 1; *arg; ++arg)
            argv.push_back(*arg);
        argv.push_back(nullptr);
        ::execv(real.c_str(), argv.data());
        return 1;
    }

    struct Served {
        const char* mode;
        Answer answer;
    };
    static constexpr Served served[] = {
        {"good", Answer::Good},
        {"status-401", Answer::Status401},
        {"status-404", Answer::Status404},
        {"status-500", Answer::Status500},
        {"status-201", Answer::Status201},
        {"status-204", Answer::Status204},
        {"invalid-body", Answer::InvalidBody},
        {"over-cap", Answer::OverCap},
        {"slow", Answer::Slow},
        {"cut-body", Answer::CutBody},
        {"never-answer", Answer::NeverAccept},
        {"close-on-post", Answer::ClosePost},
        {"trickle", Answer::Trickle},
    };
    for (const auto& entry : served)
        if (mode == entry.mode)
            return serveAndAnnounce(entry.answer);
    std::fprintf(stderr, "hostile_host: unknown mode '%s'\n", mode.c_str());
    return 2;
}

} // namespace

int main(int, char** argv) {
    program = argv;
    // Gone with the process that launched us, and gone in any case before long.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(lifetimeSeconds);
    std::signal(SIGPIPE, SIG_IGN);
    return run(environment("HOSTILE_MODE"));
}
