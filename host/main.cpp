// Tavrin, the substitute host: announces its control port, answers status requests from
// the application and keeps a small listener for the phone, until it is told to stop or
// its application is gone.

#include "HostOptions.h"
#include "HostState.h"
#include "InviteReader.h"
#include "Listener.h"
#include "ParentWatch.h"
#include "Routes.h"
#include "SignalPipe.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace oskeltra;

namespace {

constexpr const char* originalsName = "原片";

void complain(const std::string& message) {
    std::fprintf(stderr, "Tavrin: %s\n", message.c_str());
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::optional<pid_t> parsePid(const std::string& text) {
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // 0 and 1 would name our own group or init, never a parent worth watching.
    if (value <= 1 || value > 0x7fffffff)
        return std::nullopt;
    return static_cast<pid_t>(value);
}

std::string defaultDeviceName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
        return name;
    return "Tavrin";
}

bool writeAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = write(fd, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Nothing may follow the readiness line on standard output; a stray write could also block
// on a pipe nobody reads any more.
void silenceStdout() {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

std::optional<std::string> prepareFolders(const std::string& data) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path root = fs::absolute(fs::path(data), error);
    if (error)
        return std::nullopt;
    root = root.lexically_normal();
    const fs::path originals = (root / originalsName).lexically_normal();
    fs::create_directories(originals, error);
    if (error || !fs::is_directory(originals, error))
        return std::nullopt;
    std::string folder = originals.string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// A closed standard descriptor would be handed to the next open(), and the invite reader
// or a stray write would then hit one of our own files.
void ensureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    ensureStandardDescriptors();
    std::signal(SIGPIPE, SIG_IGN);
    SignalPipe signals;
    if (!signals.ok()) {
        complain("cannot set up signal handling");
        return 1;
    }

    auto parsed = parseHostOptions(argc, argv);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
        complain(*reason);
        return 2;
    }
    HostOptions options = std::get<HostOptions>(std::move(parsed));

    std::string token = environment("PHOTO_CONTROL_TOKEN");
    if (token.empty()) {
        complain("PHOTO_CONTROL_TOKEN is missing");
        return 2;
    }
    // Wiped in place as well, so that /proc/<pid>/environ no longer shows it.
    char* original = std::getenv("PHOTO_CONTROL_TOKEN");
    explicit_bzero(original, std::strlen(original));
    unsetenv("PHOTO_CONTROL_TOKEN");

    std::optional<pid_t> parentPid;
    if (const std::string text = environment("PHOTO_CONTROL_PARENT"); !text.empty()) {
        parentPid = parsePid(text);
        if (!parentPid) {
            complain("PHOTO_CONTROL_PARENT is not a process id");
            return 2;
        }
    }

    std::string phoneBind = options.bind;
    std::uint16_t phonePort = options.port;
    if (const std::string bind = environment("TAVRIN_PHONE_BIND"); !bind.empty())
        phoneBind = bind;
    if (const std::string port = environment("TAVRIN_PHONE_PORT"); !port.empty()) {
        const auto parsedPort = parsePort(port);
        if (!parsedPort) {
            complain("TAVRIN_PHONE_PORT is not a port");
            return 2;
        }
        phonePort = *parsedPort;
    }

    ParentWatch parent(parentPid);
    if (parent.gone())
        return 0;

    const auto folder = prepareFolders(options.data);
    if (!folder) {
        complain("cannot create the library folder");
        return 1;
    }

    const std::string deviceName =
        options.deviceName.empty() ? defaultDeviceName() : options.deviceName;
    HostState state(deviceName, *folder, options.bootstrapFile.has_value());

    Listener control;
    installControlRoutes(control.routes(), state, token);
    explicit_bzero(token.data(), token.size());
    const auto controlPort = control.bind("127.0.0.1", 0);
    if (!controlPort) {
        complain("cannot open the control endpoint");
        return 1;
    }

    Listener phone;
    installPhoneRoutes(phone.routes(), deviceName);
    const auto boundPhone = phone.bind(phoneBind, phonePort);
    state.setPhone(boundPhone, phonePort);

    const auto wake = [&signals] { signals.notify(); };
    if (!control.start(wake)) {
        complain("cannot serve the control endpoint");
        return 1;
    }
    if (boundPhone && !phone.start(wake)) {
        complain("cannot serve the phone");
        return 1;
    }

    if (!writeAll(STDOUT_FILENO, "{\"port\":" + std::to_string(*controlPort) + "}\n"))
        return 1;
    silenceStdout();

    InviteReader invite(options.inviteStdin ? STDIN_FILENO : -1);
    int exitCode = 0;
    for (bool running = true; running;) {
        std::vector<pollfd> fds{{signals.fd(), POLLIN, 0}};
        if (parent.fd() >= 0)
            fds.push_back({parent.fd(), POLLIN, 0});
        if (invite.fd() >= 0)
            fds.push_back({invite.fd(), POLLIN, 0});
        // Also the cadence of the parent check where no pidfd is at hand.
        const int ready = poll(fds.data(), fds.size(), 250);
        if (ready < 0 && errno != EINTR) {
            exitCode = 1;
            break;
        }
        if (fds[0].revents & POLLIN) {
            const auto drained = signals.drain();
            if (drained.signalled)
                break;
            if (drained.notified && (control.ended() || phone.ended())) {
                complain("a listener stopped serving");
                exitCode = 1;
                break;
            }
        }
        if (parent.gone())
            break;
        for (const auto& entry : fds) {
            if (entry.fd == invite.fd() && entry.revents != 0 && invite.readSome()) {
                state.takeInvite(invite.line());
                invite.wipe();
            }
        }
    }

    control.stop();
    phone.stop();
    // httplib notices the stop only between requests, so a client idling on a kept-alive
    // connection would hold its worker for the whole keep-alive time. In-flight answers get
    // a moment to finish; then the process leaves without waiting for idle connections.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    const bool joined = control.finish(deadline) && phone.finish(deadline);
    if (!joined)
        std::_Exit(exitCode);
    return exitCode;
}
