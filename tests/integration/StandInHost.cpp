// A stand-in for Tavrin, placed (as a link) at <resources>/Tavrin/Tavrin by tests that need a
// host misbehaving in a controlled way. It reads its behaviour from <resources>/stand-in-mode
// and leaves what it saw in <resources> for the test, named after its own pid:
//   stdin-<pid>  every byte of standard input (only with --invite-stdin), until end of file
//   term-<pid>   one byte per SIGTERM received (only in mode "ignore-term")
//   flood-<pid>  created once 100 KB written after the readiness line got through ("flood")
//   ended-<pid>  created as it leaves by itself, 10 s after the first SIGTERM ("slow-term",
//                which also writes term-<pid>)
//   requests-<pid>  "G" or "P" as each GET or POST arrives, "g" or "p" as it is answered;
//                with "slow-get" every GET is answered 2.5 s late
// It serves GET and POST /desktop/status on 127.0.0.1 with the bearer token of its
// environment, so a model polling it sees a healthy host.

#include "platform/posix/TransferAll.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <httplib.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

int termRecord = -1;
volatile std::sig_atomic_t termSeen = 0;

void onTerm(int) {
    const char mark = 'T';
    [[maybe_unused]] auto ignored = ::write(termRecord, &mark, 1);
    termSeen = 1;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeAll(int fd, const std::string& bytes) {
    return oskeltra::transferAll(bytes.size(), [&](std::size_t done, std::size_t left) {
        return ::write(fd, bytes.data() + done, left);
    });
}

void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    // A test killed by its time-out must not leave behind a stand-in that ignores SIGTERM.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        return 0;

    // argv[0] is the link in the resource directory, not this binary's own place.
    const std::string resources = parentOf(parentOf(argv[0]));
    const std::string mode = fileText(resources + "/stand-in-mode");
    const std::string pid = std::to_string(::getpid());

    std::string data;
    bool inviteStdin = false;
    bool remote = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--data" && i + 1 < argc)
            data = argv[++i];
        else if (argument == "--bootstrap-file" && i + 1 < argc) {
            remote = true;
            ++i;
        } else if (argument == "--invite-stdin")
            inviteStdin = true;
    }

    std::signal(SIGPIPE, SIG_IGN);
    sigset_t waiting;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &waiting);
    const bool slowTerm = mode.find("slow-term") != std::string::npos;
    if (slowTerm || mode.find("ignore-term") != std::string::npos) {
        termRecord = ::open((resources + "/term-" + pid).c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        struct sigaction action {};
        action.sa_handler = onTerm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        // SIGTERM reaches the main thread only, and only inside sigsuspend below: taken by the
        // server's threads (which inherit this mask) or between the check and the wait, it
        // would leave the main thread asleep for good.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
    }

    if (inviteStdin) {
        std::string input;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            input.append(buffer, static_cast<std::size_t>(n));
        }
        std::ofstream(resources + "/stdin-" + pid, std::ios::binary) << input;
    }

    const char* tokenValue = std::getenv("PHOTO_CONTROL_TOKEN");
    const std::string expected = "Bearer " + std::string(tokenValue ? tokenValue : "");
    std::atomic<int> renewals{0};
    const bool slowGet = mode.find("slow-get") != std::string::npos;
    const int requestRecord = ::open((resources + "/requests-" + pid).c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const auto note = [requestRecord](char mark) {
        [[maybe_unused]] auto ignored = ::write(requestRecord, &mark, 1);
    };

    httplib::Server http;
    auto answer = [&](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("Authorization") != expected) {
            response.status = 401;
            return;
        }
        const bool post = request.method == "POST";
        note(post ? 'P' : 'G');
        if (post)
            ++renewals;
        else if (slowGet)
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const nlohmann::ordered_json body = {
            {"online", true},
            {"message", ""},
            {"pairing", "stand-in-" + pid + "-" + std::to_string(renewals.load())},
            {"folder", data},
            {"remote", remote}};
        response.set_content(body.dump(), "application/json");
        note(post ? 'p' : 'g');
    };
    http.Get("/desktop/status", answer);
    http.Post("/desktop/status", answer);
    const int port = http.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return 1;
    std::thread([&http] { http.listen_after_bind(); }).detach();

    // The listener thread runs on: leave without tearing the server down under it.
    if (!writeAll(STDOUT_FILENO, "{\"port\":" + std::to_string(port) + "}\n"))
        std::_Exit(1);
    if (mode.find("flood") != std::string::npos) {
        // More than a pipe holds: this only finishes if someone drains the pipe.
        if (writeAll(STDOUT_FILENO, std::string(100 * 1024, 'x')))
            touch(resources + "/flood-" + pid);
    }

    while (!termSeen)
        ::sigsuspend(&waiting);
    if (slowTerm) {
        // A host closing a large library: it takes its time, then leaves by itself.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        touch(resources + "/ended-" + pid);
        std::_Exit(0);
    }
    for (;;)
        ::sigsuspend(&waiting);
}
