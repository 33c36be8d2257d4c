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
#include "platform/posix/TransferAll.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace oskeltra;

namespace {

constexpr const char* originalsName = "原片";
// While another program holds the phone port, the host tries to take it this often.
constexpr std::chrono::seconds phoneRetryInterval{5};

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
    return oskeltra::transferAll(text.size(), [&](std::size_t done, std::size_t left) {
        return write(fd, text.data() + done, left);
    });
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

bool readableNow(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return fd >= 0 && poll(&entry, 1, 0) > 0;
}

// Waits on the loop for a descriptor someone else owns to become readable. The loop gets a
// duplicate, so closing the original stays with its owner.
class Watched {
public:
    Watched(boost::asio::io_context& io, int fd)
        : descriptor(io) {
        if (fd < 0)
            return;
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        boost::system::error_code error;
        if (copy >= 0)
            descriptor.assign(copy, error);
        if (copy >= 0 && error)
            close(copy);
    }

    bool ok() const { return descriptor.is_open(); }

    void await(std::function<void()> ready) {
        descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                              [ready = std::move(ready)](const boost::system::error_code& error) {
                                  // Not supported: a regular file, which never makes a reader wait.
                                  if (!error ||
                                      error == boost::asio::error::operation_not_supported)
                                      ready();
                              });
    }

private:
    boost::asio::posix::stream_descriptor descriptor;
};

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

    boost::asio::io_context io(1);
    int exitCode = 0;
    const auto fail = [&](const char* message) {
        complain(message);
        exitCode = 1;
        io.stop();
    };

    Listener control(io, controlRoutes(state, token));
    explicit_bzero(token.data(), token.size());
    const auto controlPort = control.bind("127.0.0.1", 0);
    if (!controlPort) {
        complain("cannot open the control endpoint");
        return 1;
    }

    Listener phone(io, phoneRoutes(deviceName));
    const auto boundPhone = phone.bind(phoneBind, phonePort);
    state.setPhone(boundPhone, phonePort);

    control.start([&] { fail("the control endpoint stopped serving"); });
    const auto servePhone = [&] {
        phone.start([&] { fail("the phone listener stopped serving"); });
    };
    // The program holding the phone port may let go of it; until then the status says so.
    boost::asio::steady_timer phoneRetry(io);
    std::function<void()> retryPhone = [&] {
        phoneRetry.expires_after(phoneRetryInterval);
        phoneRetry.async_wait([&](const boost::system::error_code& error) {
            if (error)
                return;
            const auto bound = phone.bind(phoneBind, phonePort);
            if (!bound)
                return retryPhone();
            state.setPhone(bound, phonePort);
            servePhone();
        });
    };
    if (boundPhone)
        servePhone();
    else
        retryPhone();

    // Everything the host waits for sits in the loop's one epoll set: the signal pipe, the
    // parent's pidfd, the invite and the two listeners. At rest nothing wakes it, unless the
    // phone port is still to be had.
    Watched stops(io, signals.fd());
    std::function<void()> awaitStop = [&] {
        stops.await([&] {
            if (signals.drain())
                io.stop();
            else
                awaitStop();
        });
    };
    awaitStop();

    Watched parentExit(io, parent.fd());
    boost::asio::steady_timer parentTick(io);
    std::function<void()> tickParent = [&] {
        // Only where the kernel gave no pidfd.
        parentTick.expires_after(std::chrono::milliseconds(250));
        parentTick.async_wait([&](const boost::system::error_code& error) {
            if (error)
                return;
            if (parent.gone())
                io.stop();
            else
                tickParent();
        });
    };
    if (parentExit.ok())
        parentExit.await([&] { io.stop(); });
    else if (parent.polled())
        tickParent();

    InviteReader invite(options.inviteStdin ? STDIN_FILENO : -1);
    const auto takeInvite = [&] {
        state.takeInvite(invite.line());
        invite.wipe();
    };
    Watched inviteInput(io, invite.fd());
    std::function<void()> awaitInvite = [&] {
        inviteInput.await([&] {
            // The loop reports a readable pipe once per change; whatever is left is read now.
            bool done = invite.readSome();
            while (!done && readableNow(invite.fd()))
                done = invite.readSome();
            if (done)
                takeInvite();
            else
                awaitInvite();
        });
    };
    if (inviteInput.ok()) {
        awaitInvite();
    } else if (invite.fd() >= 0) {
        // A regular file or /dev/null: epoll takes neither, and both read without waiting.
        while (!invite.readSome()) {
        }
        takeInvite();
    }

    if (!writeAll(STDOUT_FILENO, "{\"port\":" + std::to_string(*controlPort) + "}\n"))
        return 1;
    silenceStdout();

    io.run();
    // Open connections go with the loop; an answer half written is of no use to an
    // application that is stopping us.
    return exitCode;
}
