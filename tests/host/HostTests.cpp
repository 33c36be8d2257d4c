/*
 * Runs the host program as a child process and checks it from outside: its readiness line, its
 * HTTP control port, its exit status and its stderr. HostTest gives each test a fresh directory
 * and token. Its startHost launches the host and returns the announced port, or 0 on failure, and
 * its status call fetches and checks the JSON that the tests then look into. HostProcess owns the
 * hosts started through it, while the orphan test spawns and reaps its own. Raw sockets take over
 * where a request has to be incomplete or lack a header.
 */
#include "HostProcess.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace oskeltra::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds characters outside ASCII and a space, so the pairing string has to percent-encode it and
// the phone's JSON has to carry it back unchanged.
const std::string deviceName = "测试 Mac";

// Two digits per byte, high half first: 0xAF becomes "AF", and 32 bytes become 64 characters. The
// letters are upper case, which the LowerCaseToken case relies on to get a different token.
std::string randomToken() {
    unsigned char bytes[32];
    EXPECT_EQ(getrandom(bytes, sizeof bytes, 0), static_cast<ssize_t>(sizeof bytes));
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 0x0F];
    }
    return token;
}

// Puts the filler at index 0, 7, 14 and so on, and takes the other characters from the alphabet:
// invite(8) is "aBCxyz0a" and invite(8, '+') is "+BCxyz0+". The same arguments give the same text,
// so a test can build the invite again to search for it.
std::string invite(std::size_t length, char filler = 'a') {
    std::string text;
    const std::string alphabet = "ABCxyz019_-";
    for (std::size_t i = 0; i < length; ++i)
        text += i % 7 == 0 ? filler : alphabet[i % alphabet.size()];
    return text;
}

// False as well when the wait timed out or a signal killed the process, so a crash never counts as
// an exit code.
bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// A file that cannot be opened reads as empty text.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A socket that holds a loopback port the way another program would.
struct PortBlocker {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    PortBlocker() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // Binding to port 0 lets the kernel pick a free port, and getsockname reads back which
        // one. If any of the three calls fails, port stays 0, which the test checks before using
        // it.
        if (bind(sock, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(sock, 4) == 0 &&
            getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~PortBlocker() { close(sock); }
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array rather than a string literal, because mkdtemp replaces the X characters
        // in place.
        char pattern[] = "/tmp/tavrin-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        token = randomToken();
    }

    void TearDown() override {
        // The host goes first, since a running one could still write into the directory while it
        // is being removed. The error_code overload keeps a failed removal from throwing.
        host.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Only a path: the fixture does not create the folder, so each host started with it has to.
    std::string data() const { return dir + "/library"; }

    // Extra options go after the defaults. The tests take the control port from the readiness line
    // and do not assume the number passed here.
    std::vector<std::string> arguments(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args{
            "--desktop-control", "--data",        data(),    "--port", "8732", "--bind",
            "127.0.0.1",         "--device-name", deviceName};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // The host's environment; its parent defaults to this test, so a crashed test leaves no host.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> env{"PHOTO_CONTROL_TOKEN=" + token,
                                     "PHOTO_CONTROL_PARENT=" + std::to_string(getpid()),
                                     "TAVRIN_PHONE_BIND=127.0.0.1", "TAVRIN_PHONE_PORT=0"};
        // An extra setting replaces the default of the same name: getenv takes the first.
        for (const auto& setting : extra) {
            // Keeps the '=' so that only the same variable is replaced:
            // "PHOTO_CONTROL_PARENT=12ab" gives "PHOTO_CONTROL_PARENT=" and removes the default
            // holding this test's pid. Each setting must contain '=', because without one the name
            // comes out empty and matches all the defaults.
            const auto name = setting.substr(0, setting.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            env.push_back(setting);
        }
        // hostEnvironment drops these variables from the inherited environment, so a value set in
        // the shell that runs the tests cannot reach the host.
        return hostEnvironment(env);
    }

    void launch(std::vector<std::string> args, std::vector<std::string> env,
                bool stdinPipe = false) {
        host = HostProcess::start(
            {TAVRIN_PATH, std::move(args), std::move(env), stdinPipe, dir + "/stderr"});
        // A failed ASSERT leaves only this function, not the test that called it; startHost
        // therefore checks host again.
        ASSERT_NE(host, nullptr);
    }

    // Starts the host and reads its readiness line; the control port, or 0.
    int startHost(const std::vector<std::string>& extra = {}, bool stdinPipe = false,
                  const std::vector<std::string>& extraEnv = {}) {
        launch(arguments(extra), environment(extraEnv), stdinPipe);
        if (!host)
            return 0;
        const auto line = host->readLine();
        if (!line)
            return 0;
        // With exceptions turned off, bad JSON gives a discarded value that fails is_object(), so
        // a garbled line ends in 0 like a missing one.
        const auto ready = json::parse(*line, nullptr, false);
        if (!ready.is_object() || !ready.contains("port") || !ready["port"].is_number_integer())
            return 0;
        return ready["port"].get<int>();
    }

    // A new client each time, so separate calls do not share a connection. The 5 s limits make a
    // host that hangs fail the test instead of blocking it.
    std::unique_ptr<httplib::Client> client(int port) const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
        c->set_connection_timeout(5);
        c->set_read_timeout(5);
        return c;
    }

    httplib::Headers bearer() const { return {{"Authorization", "Bearer " + token}}; }

    // The decoded status, checked to have exactly the five members with their types.
    json status(int port, bool renew = false) {
        auto c = client(port);
        // POST asks for a new pairing code and answers with the same kind of body; GET only reads.
        auto result = renew ? c->Post("/desktop/status", bearer(), "", "text/plain")
                            : c->Get("/desktop/status", bearer());
        EXPECT_TRUE(result);
        if (!result)
            return json();
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        auto body = json::parse(result->body, nullptr, false);
        EXPECT_TRUE(body.is_object()) << result->body;
        // The size is checked before the members are read, because operator[] on a non-const
        // object inserts a missing key as null and would change the count. Such a null then fails
        // its type check.
        EXPECT_EQ(body.size(), 5u) << result->body;
        EXPECT_TRUE(body["online"].is_boolean());
        EXPECT_TRUE(body["message"].is_string());
        EXPECT_TRUE(body["pairing"].is_string());
        EXPECT_TRUE(body["folder"].is_string());
        EXPECT_TRUE(body["remote"].is_boolean());
        return body;
    }

    std::string dir;
    std::string token;
    std::unique_ptr<HostProcess> host;
};

// --- readiness ------------------------------------------------------------------------

using Readiness = HostTest;

TEST_F(Readiness, FirstLineIsThePortObjectAndNothingFollows) {
    launch(arguments(), environment());
    const auto line = host->readLine();
    ASSERT_TRUE(line);
    const auto ready = json::parse(*line, nullptr, false);
    ASSERT_TRUE(ready.is_object()) << *line;
    EXPECT_EQ(ready.size(), 1u);
    ASSERT_TRUE(ready["port"].is_number_integer()) << *line;
    const int port = ready["port"].get<int>();
    EXPECT_GT(port, 0);
    EXPECT_LE(port, 65535);

    // The port is live the moment it is announced.
    status(port);
    // The host is still running here, so end of file can come only if it closed its standard
    // output after the one line. Otherwise readToEnd times out after 5 s and returns nothing.
    const auto rest = host->readToEnd();
    ASSERT_TRUE(rest) << "standard output stayed open";
    EXPECT_EQ(*rest, "");
}

// --- status ---------------------------------------------------------------------------

using Status = HostTest;

TEST_F(Status, LocalModeIsOnlineWithTheOriginalsFolder) {
    const int port = startHost();
    ASSERT_NE(port, 0);
    const auto body = status(port);
    EXPECT_EQ(body["online"], true);
    EXPECT_EQ(body["remote"], false);
    // The reported folder is the subfolder for originals inside the data folder, not the data
    // folder itself. The host must have created it by the time it answers.
    const fs::path originals = fs::path(data()) / "原片";
    EXPECT_EQ(body["folder"], originals.string());
    EXPECT_TRUE(fs::path(body["folder"].get<std::string>()).is_absolute());
    EXPECT_TRUE(fs::is_directory(originals));
}

TEST_F(Status, MissingDataFolderIsCreatedWithItsParents) {
    const std::string nested = dir + "/a/b/c";
    // Launched directly instead of through startHost, because the default arguments already name
    // another data folder and a second --data is refused.
    launch({"--desktop-control", "--data", nested, "--device-name", deviceName}, environment());
    const auto line = host->readLine();
    ASSERT_TRUE(line);
    const int port = json::parse(*line)["port"].get<int>();
    EXPECT_TRUE(fs::is_directory(nested + "/原片"));
    EXPECT_EQ(status(port)["folder"], nested + "/原片");
}

TEST_F(Status, UncreatableDataFolderExitsWithOne) {
    // A regular file in the middle of the path makes creating the folder below it impossible,
    // whatever the permissions.
    std::ofstream(dir + "/plain") << "a regular file";
    launch({"--desktop-control", "--data", dir + "/plain/library"}, environment());
    // Code 1 marks a valid command line that could not be carried out; the refused command lines
    // further down end with 2.
    EXPECT_TRUE(exitedWith(host->waitExit(5s), 1));
    EXPECT_EQ(host->readToEnd(), std::optional<std::string>(""));
    EXPECT_FALSE(fs::exists(dir + "/plain/library"));
}

// --- authorization --------------------------------------------------------------------

struct CredentialCase {
    const char* name;
    // Authorization headers to send, built from the real token.
    std::vector<std::string> (*headers)(const std::string& token);
};

class Credentials : public HostTest, public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(Credentials, AreRefusedForGetAndPostAlike) {
    const int port = startHost();
    ASSERT_NE(port, 0);
    const std::string before = status(port)["pairing"];

    // A multimap, so the WrongBesideRight case really sends two Authorization headers.
    httplib::Headers headers;
    for (const auto& value : GetParam().headers(token))
        headers.emplace("Authorization", value);
    auto c = client(port);
    const auto got = c->Get("/desktop/status", headers);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 401);
    // The refusal must not carry the pairing string either, which is what the token protects.
    EXPECT_EQ(got->body.find(before), std::string::npos);
    const auto posted = c->Post("/desktop/status", headers, "", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 401);

    // A refused POST renews nothing.
    EXPECT_EQ(status(port)["pairing"], before);
}

// Always changes the text and keeps its length: a final 'A' becomes 'B', anything else becomes
// 'A'. Only a comparison that reaches the last character notices the difference.
std::string flipLast(std::string text) {
    text.back() = text.back() == 'A' ? 'B' : 'A';
    return text;
}

std::string lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Each case misses the exact "Bearer <token>" form in one way: no header, a token off by a
// character, a changed scheme, spacing or letter case. The last sends the right header after a
// wrong one, so a host that accepts any matching header would fail.
INSTANTIATE_TEST_SUITE_P(
    Authorization, Credentials,
    ::testing::Values(
        CredentialCase{"Missing", [](const std::string&) { return std::vector<std::string>{}; }},
        CredentialCase{
            "Wrong",
            [](const std::string& t) { return std::vector<std::string>{"Bearer " + flipLast(t)}; }},
        CredentialCase{"Shorter",
                       [](const std::string& t) {
                           return std::vector<std::string>{"Bearer " + t.substr(0, t.size() - 1)};
                       }},
        CredentialCase{
            "Longer",
            [](const std::string& t) { return std::vector<std::string>{"Bearer " + t + "0"}; }},
        CredentialCase{"Empty", [](const std::string&) { return std::vector<std::string>{""}; }},
        CredentialCase{"SchemeOnly",
                       [](const std::string&) { return std::vector<std::string>{"Bearer "}; }},
        CredentialCase{"TokenWithoutScheme",
                       [](const std::string& t) { return std::vector<std::string>{t}; }},
        CredentialCase{
            "LowerCaseScheme",
            [](const std::string& t) { return std::vector<std::string>{"bearer " + t}; }},
        CredentialCase{"OtherScheme",
                       [](const std::string& t) { return std::vector<std::string>{"Basic " + t}; }},
        CredentialCase{
            "TwoSpaces",
            [](const std::string& t) { return std::vector<std::string>{"Bearer  " + t}; }},
        CredentialCase{
            "LowerCaseToken",
            [](const std::string& t) { return std::vector<std::string>{"Bearer " + lower(t)}; }},
        CredentialCase{"WrongBesideRight",
                       [](const std::string& t) {
                           return std::vector<std::string>{"Bearer " + flipLast(t), "Bearer " + t};
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- routes ---------------------------------------------------------------------------

using Routes = HostTest;

TEST_F(Routes, OtherPathsAreNotFoundEvenWithTheToken) {
    const int port = startHost();
    ASSERT_NE(port, 0);
    auto c = client(port);
    // Near misses of the one route: a shorter path, a trailing slash, a longer name, other letter
    // case and a deeper path. Matching by prefix or without regard to case would let some of them
    // through. The right token is sent, so a 404 cannot be a disguised refusal of the credentials.
    for (const char* path : {"/", "/desktop", "/desktop/status/", "/desktop/statusx",
                             "/Desktop/Status", "/desktop/status/x", "/status"}) {
        const auto got = c->Get(path, bearer());
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(got->status, 404) << path;
        const auto posted = c->Post(path, bearer(), "", "text/plain");
        ASSERT_TRUE(posted) << path;
        EXPECT_EQ(posted->status, 404) << path;
    }
}

TEST_F(Routes, OtherMethodsOnTheStatusPathAreRefused) {
    const int port = startHost();
    ASSERT_NE(port, 0);
    auto c = client(port);
    const httplib::Result results[] = {c->Put("/desktop/status", bearer(), "", "text/plain"),
                                       c->Delete("/desktop/status", bearer()),
                                       c->Patch("/desktop/status", bearer(), "", "text/plain")};
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        // Either code is accepted; what counts is that the method is refused and that the body
        // shows no pairing data.
        EXPECT_TRUE(result->status == 405 || result->status == 404) << result->status;
        EXPECT_EQ(result->body.find("pairing"), std::string::npos);
    }
}

// --- pairing --------------------------------------------------------------------------

using Pairing = HostTest;

TEST_F(Pairing, PostRenewsTheCodeAndGetReturnsTheNewOne) {
    const int port = startHost();
    ASSERT_NE(port, 0);
    const std::string first = status(port)["pairing"];
    EXPECT_EQ(status(port)["pairing"], first) << "GET must not renew";

    const std::string second = status(port, true)["pairing"];
    EXPECT_NE(second, first);
    EXPECT_EQ(status(port)["pairing"], second);

    // A second renewal shows that codes do not just alternate between two values, hence the
    // comparison with the first as well.
    const std::string third = status(port, true)["pairing"];
    EXPECT_NE(third, second);
    EXPECT_NE(third, first);
    EXPECT_EQ(status(port)["pairing"], third);
}

TEST_F(Pairing, StringNamesTheDeviceAndALivePhonePort) {
    const int port = startHost();
    ASSERT_NE(port, 0);
    const std::string pairing = status(port)["pairing"];
    const std::string prefix = "oskeltra://pair?v=1&device=";
    // rfind with position 0 looks only at the start of the text, so this means "begins with the
    // prefix".
    ASSERT_EQ(pairing.rfind(prefix, 0), 0u) << pairing;
    const auto codeAt = pairing.find("&code=");
    const auto portAt = pairing.find("&port=");
    ASSERT_NE(codeAt, std::string::npos) << pairing;
    ASSERT_NE(portAt, std::string::npos) << pairing;
    ASSERT_LT(codeAt, portAt) << pairing;
    // The expected text is the UTF-8 form of the device name with each byte outside ASCII and the
    // space percent-encoded: three bytes for each of the two Chinese characters, then %20.
    EXPECT_EQ(pairing.substr(prefix.size(), codeAt - prefix.size()), "%E6%B5%8B%E8%AF%95%20Mac");
    // Both markers are 6 characters long. The code starts at codeAt + 6 and runs up to portAt:
    // with codeAt 60 and portAt 82 that is 82 - 60 - 6 = 16 characters.
    const std::string code = pairing.substr(codeAt + 6, portAt - codeAt - 6);
    EXPECT_GE(code.size(), 16u);
    // The base32 alphabet, which leaves out 0, 1, 8 and 9. At 5 bits a character, the minimum of
    // 16 characters makes 80 bits.
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos)
        << code;
    const std::string portText = pairing.substr(portAt + 6);
    ASSERT_FALSE(portText.empty());
    // Everything after the marker must be digits, so the port is the last parameter and std::stoi
    // below cannot stop early at other text.
    ASSERT_EQ(portText.find_first_not_of("0123456789"), std::string::npos) << pairing;

    const int phonePort = std::stoi(portText);
    ASSERT_GT(phonePort, 0);
    // The phone listener is a port of its own; the control port must never end up in the string
    // given to a phone.
    ASSERT_NE(phonePort, port);
    const auto phone = client(phonePort)->Get("/");
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->status, 200);
    const auto body = json::parse(phone->body, nullptr, false);
    EXPECT_EQ(body.value("device", ""), deviceName);
}

// A POST with no body may come without Content-Length; it is still a renewal.
TEST_F(Pairing, PostWithoutContentLengthIsAnswered) {
    const int port = startHost();
    ASSERT_NE(port, 0);
    const std::string before = status(port)["pairing"];

    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    // Each recv gives up after 5 s, so a host that never answers fails the test instead of hanging
    // it.
    timeval limit{5, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Written by hand so that no Content-Length goes out. "Connection: close" makes the host end
    // the connection after its answer, which is what ends the recv loop below.
    const std::string request = "POST /desktop/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization: Bearer " +
                                token + "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the whole test program.
    ASSERT_EQ(send(sock, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[1024];
    for (ssize_t n; (n = recv(sock, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    close(sock);
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
    EXPECT_NE(status(port)["pairing"], before);
}

// --- clients that hold a connection without finishing a request -------------------------

// A loopback connection spoken to byte by byte, for what a well-behaved client never does.
class RawClient {
public:
    explicit RawClient(int port) {
        sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A constructor cannot use ASSERT, so the outcome is kept here for the test to check.
        connected =
            sock >= 0 && connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (sock >= 0)
            close(sock);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected = false;

    bool send(const std::string& text) {
        return ::send(sock, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }

    // One whole answer, head and Content-Length body, when it comes within `limit`.
    std::optional<std::string> answer(std::chrono::milliseconds limit) {
        setLimit(limit);
        std::string text;
        char buffer[4096];
        for (;;) {
            const auto headEnd = text.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                // A match counts only inside the head. One found later lies in the body, and npos
                // is larger than headEnd too; both mean a length of 0.
                const auto at = text.find("Content-Length: ");
                const std::size_t length =
                    at < headEnd ? std::stoul(text.substr(at + 16)) : std::size_t{0};
                // The 4 is the blank line that ends the head. With headEnd at 100 and a length of
                // 50, the answer is whole at 154 bytes. Counting is needed because a kept-alive
                // connection does not end with the answer.
                if (text.size() >= headEnd + 4 + length)
                    return text;
            }
            const ssize_t got = recv(sock, buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // True when the host closes its end within `limit` without answering anything.
    bool closedSilently(std::chrono::milliseconds limit) {
        setLimit(limit);
        char byte = 0;
        const ssize_t got = recv(sock, &byte, 1, 0);
        // 0 is an orderly close. ECONNRESET also means closed, as happens when the host closes
        // with bytes from the client still unread. A timeout gives another errno, and a received
        // byte gives 1, so both count as not closed silently.
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

private:
    void setLimit(std::chrono::milliseconds limit) {
        // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. The limit
        // holds for each recv call.
        timeval value{static_cast<time_t>(limit.count() / 1000),
                      static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    }

    int sock = -1;
};

using SlowClients = HostTest;

// Another local user without the token can open connections and feed them a byte a second,
// or nothing at all: the application's answers come all the same, and those connections
// are closed once their request is 2 s overdue.
TEST_F(SlowClients, NeverDelayTheApplicationAndAreClosed) {
    const int port = startHost();
    ASSERT_NE(port, 0);
    const std::string request = "GET /desktop/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization: Bearer " +
                                token + "\r\n\r\n";
    // Plays the real application: it finishes one request, then keeps the connection open without
    // sending anything until its next one.
    RawClient application(port);
    ASSERT_TRUE(application.connected);
    ASSERT_TRUE(application.send(request));
    const auto first = application.answer(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->substr(0, 15), "HTTP/1.1 200 OK");
    const auto keptSince = std::chrono::steady_clock::now();

    std::vector<std::unique_ptr<RawClient>> trickling;
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 8; ++i) {
        trickling.push_back(std::make_unique<RawClient>(port));
        idle.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(trickling.back()->connected);
        ASSERT_TRUE(idle.back()->connected);
    }
    std::atomic<bool> stop{false};
    // Sends one byte to each slow connection, then waits about a second. The request has well over
    // a hundred characters, so none of these connections completes it during the test. The wait is
    // cut into steps of 100 ms so that the thread notices stop soon and join does not take long.
    std::thread trickle([&] {
        for (std::size_t at = 0; !stop && at < request.size(); ++at) {
            for (auto& client : trickling)
                client->send(request.substr(at, 1));
            for (int tick = 0; tick < 10 && !stop; ++tick)
                std::this_thread::sleep_for(100ms);
        }
    });

    // With every slow connection mid-request, a fresh one is answered at once.
    std::this_thread::sleep_for(1200ms);
    {
        // By now the trickling clients have sent a byte or two and the idle ones nothing. A host
        // that served connections one after the other, or had all its workers tied up, would miss
        // the 1 s limit.
        RawClient fresh(port);
        ASSERT_TRUE(fresh.connected);
        ASSERT_TRUE(fresh.send(request));
        const auto answer = fresh.answer(1s);
        ASSERT_TRUE(answer) << "a fresh connection went unanswered";
        EXPECT_EQ(answer->substr(0, 15), "HTTP/1.1 200 OK");
    }

    // The wait between polls is not a request: the kept-alive connection outlasts the 2 s.
    std::this_thread::sleep_until(keptSince + 2600ms);
    ASSERT_TRUE(application.send(request));
    const auto again = application.answer(1s);
    ASSERT_TRUE(again) << "the kept-alive connection was dropped between requests";
    EXPECT_EQ(again->substr(0, 15), "HTTP/1.1 200 OK");

    int open = 0;
    for (auto* group : {&trickling, &idle}) {
        // Checked while the trickle still runs, so bytes that keep arriving must not extend the
        // host's limit. An error answer before the close would also count as open.
        for (auto& client : *group)
            open += client->closedSilently(1500ms) ? 0 : 1;
    }
    stop = true;
    trickle.join();
    EXPECT_EQ(open, 0) << "connections without a complete request stayed open";
}

// --- stopping -------------------------------------------------------------------------

class Stopping : public HostTest, public ::testing::WithParamInterface<int> {};

TEST_P(Stopping, SignalEndsTheHostPromptlyWithAKeptAliveClient) {
    const int port = startHost();
    ASSERT_NE(port, 0);
    auto c = client(port);
    // The connection stays open after the answer, so the host has an idle client at the moment of
    // the signal and must not wait for it to leave.
    c->set_keep_alive(true);
    ASSERT_TRUE(c->Get("/desktop/status", bearer()));

    host->signal(GetParam());
    // Exit code 0 shows that the host handled the signal; if the signal itself had killed it,
    // exitedWith would be false.
    EXPECT_TRUE(exitedWith(host->waitExit(1s), 0));
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopping, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "Term" : "Interrupt");
                         });

// --- the application's lifetime bounds the host's --------------------------------------

using Parent = HostTest;

// Three generations: this test forks a process, and that process starts the host, reports its pid
// and sleeps until it is killed. As subreaper the test inherits the orphaned host and can wait for
// it like a child of its own. HostProcess does not fit here, because it makes the host a direct
// child of the test.
TEST_F(Parent, HostEndsWhenItsParentIsKilled) {
    // Orphans come to us, so the host can be reaped (and killed if it lingers).
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    // One pipe carries the host's standard output, the other the host's pid from the forked
    // process. Close-on-exec keeps the original ends out of the host, which gets only the copy
    // made on its standard output.
    int out[2];
    int pids[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(pids, O_CLOEXEC), 0);
    std::vector<std::string> args{TAVRIN_PATH};
    for (const auto& a : arguments())
        args.push_back(a);
    std::vector<std::string> env = hostEnvironment(
        {"PHOTO_CONTROL_TOKEN=" + token, "TAVRIN_PHONE_BIND=127.0.0.1", "TAVRIN_PHONE_PORT=0"});
    // Room for the parent variable, which is written after the fork, when the pid is known. The 21
    // characters up to and including '=', at most 10 digits and the ending null make exactly 32.
    env.push_back(std::string(32, '\0'));
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Collected only after the last push_back, since a growing vector may move its strings and
    // leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The stand-in application: launches the host naming itself as parent, then waits.
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // Overwrites the last environment entry in the forked process's own memory; the copy in
        // the test stays empty.
        std::snprintf(envp[env.size() - 1], 32, "PHOTO_CONTROL_PARENT=%d",
                      static_cast<int>(getpid()));
        pid_t child = -1;
        if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            _exit(1);
        // The test cannot learn the pid in another way, because the host is not its child.
        if (write(pids[1], &child, sizeof child) != sizeof child)
            _exit(1);
        for (;;)
            pause();
    }
    posix_spawn_file_actions_destroy(&actions);
    // With the test's write ends closed, a forked process that exits early makes the reads below
    // return 0 instead of blocking for good.
    close(out[1]);
    close(pids[1]);

    pid_t hostPid = -1;
    const bool gotPid = read(pids[0], &hostPid, sizeof hostPid) == sizeof hostPid;
    close(pids[0]);
    char first = 0;
    // The first readiness byte: the host is up and watching.
    const bool ready = gotPid && read(out[0], &first, 1) == 1 && first == '{';

    kill(parent, SIGKILL);
    // Reaps the forked process. The host has by then passed to this test, so the next wait can
    // succeed.
    waitForPid(parent, 5s);
    std::optional<int> ended;
    if (gotPid)
        ended = waitForPid(hostPid, 2s);
    // A host that did not end in 2 s is removed by force. The checks come after this, because a
    // failing ASSERT returns at once and would leave the process behind.
    if (gotPid && !ended) {
        kill(hostPid, SIGKILL);
        waitForPid(hostPid, 5s);
    }
    close(out[0]);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ended) << "the host outlived its parent";
}

TEST_F(Parent, HostEndsWhenTheNamedProcessEndsThoughItIsNotTheParent) {
    // A process unrelated to the host by descent: the test is the parent of both. Only the
    // variable tells the host which one to watch.
    auto watched = HostProcess::start({"/bin/sleep", {"60"}, hostEnvironment({}), false, ""});
    ASSERT_NE(watched, nullptr);
    const int port =
        startHost({}, false, {"PHOTO_CONTROL_PARENT=" + std::to_string(watched->pid())});
    ASSERT_NE(port, 0);
    // Shows that the host serves normally while the watched process lives, so the later exit can
    // be put down to its end.
    status(port);

    watched->signal(SIGKILL);
    // Also reaps it. Until then a killed process stays a zombie and its pid still exists.
    ASSERT_TRUE(watched->waitExit(5s));
    EXPECT_TRUE(host->waitExit(2s)) << "the host outlived the process it watched";
}

// --- remote mode and the invite -------------------------------------------------------

class Remote : public HostTest {
protected:
    int startRemote() {
        // An empty JSON object is all the bootstrap file needs for these tests. The stdin pipe is
        // left open, so the host is up and still waiting for its invite when startHost returns.
        std::ofstream(dir + "/bootstrap.json") << "{}";
        return startHost({"--bootstrap-file", dir + "/bootstrap.json", "--invite-stdin"}, true);
    }
};

struct InviteCase {
    const char* name;
    // May hold several lines, a part of one or nothing at all.
    std::string input; // written to stdin, which is then closed
};

class GoodInvite : public Remote, public ::testing::WithParamInterface<InviteCase> {};

TEST_P(GoodInvite, BringsTheHostOnline) {
    const int port = startRemote();
    ASSERT_NE(port, 0);
    // The control port answers before there is an invite: offline, with a message that says why.
    const auto waiting = status(port);
    EXPECT_EQ(waiting["online"], false);
    EXPECT_EQ(waiting["remote"], true);
    EXPECT_NE(waiting["message"], "");

    ASSERT_TRUE(host->writeInput(GetParam().input));
    // Necessary for the EndOfInputEnded case, where nothing but end of file marks the end of the
    // invite.
    host->closeInput();
    // Coming online takes the host some time, so the status is asked again every 20 ms for up to 5
    // s.
    EXPECT_TRUE(eventually([&] { return status(port)["online"] == true; }));
    EXPECT_EQ(status(port)["remote"], true);

    // The host is stopped before its stderr is read, so the search covers everything it wrote, its
    // shutdown included.
    host->signal(SIGTERM);
    EXPECT_TRUE(exitedWith(host->waitExit(5s), 0));
    EXPECT_EQ(host->readToEnd(), std::optional<std::string>(""));
    const std::string errors = fileText(dir + "/stderr");
    // Neither the invite nor the token may reach the log. Building the invite again works because
    // its text is fixed by its length.
    EXPECT_EQ(errors.find(invite(75)), std::string::npos);
    EXPECT_EQ(errors.find(token), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Invites, GoodInvite,
                         ::testing::Values(InviteCase{"LineFeedEnded", invite(75) + "\n"},
                                           InviteCase{"EndOfInputEnded", invite(75)}),
                         [](const auto& info) { return std::string(info.param.name); });

class BadInvite : public Remote, public ::testing::WithParamInterface<InviteCase> {};

TEST_P(BadInvite, KeepsTheHostOfflineWithAnotherMessage) {
    const int port = startRemote();
    ASSERT_NE(port, 0);
    // Kept as the reference: the message for "still waiting" has to differ from the one for
    // "looked at and refused".
    const std::string waiting = status(port)["message"];

    ASSERT_TRUE(host->writeInput(GetParam().input));
    host->closeInput();
    // The changed message shows the host has looked at the line.
    EXPECT_TRUE(eventually([&] { return status(port)["message"] != waiting; }));
    const auto after = status(port);
    // Checked only after the message has changed. Before that the host would be offline anyway and
    // the test would prove nothing.
    EXPECT_EQ(after["online"], false);
    EXPECT_EQ(after["remote"], true);
    EXPECT_NE(after["message"], "");
}

// The accepted invite has 75 characters, so 74 and 76 are the nearest wrong lengths. The filler
// cases keep the length and put the bad character at 11 places, the first included. A carriage
// return is not stripped, a valid second line does not rescue a bad first one, and 5000 characters
// without a line feed must be refused too.
INSTANTIATE_TEST_SUITE_P(
    Invites, BadInvite,
    ::testing::Values(InviteCase{"TooShort", invite(74) + "\n"},
                      InviteCase{"TooLong", invite(76) + "\n"},
                      InviteCase{"PlusSign", invite(75, '+') + "\n"},
                      InviteCase{"Slash", invite(75, '/') + "\n"},
                      InviteCase{"InnerSpace", invite(75, ' ') + "\n"},
                      InviteCase{"CarriageReturn", invite(75) + "\r\n"},
                      InviteCase{"LeadingSpace", " " + invite(75) + "\n"},
                      InviteCase{"EmptyLine", "\n"}, InviteCase{"NothingAtAll", ""},
                      InviteCase{"FirstLineOnlyCounts", "x\n" + invite(75) + "\n"},
                      InviteCase{"OverTheCapWithoutLineFeed", std::string(5000, 'A')}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the phone listener ---------------------------------------------------------------

using Phone = HostTest;

// Nothing the user can retry frees the port: the host says so and takes the port itself
// once the other program lets go of it.
TEST_F(Phone, BusyPortIsReportedAndTakenOnceItIsFree) {
    auto blocker = std::make_unique<PortBlocker>();
    const int phonePort = blocker->port;
    ASSERT_NE(phonePort, 0);
    // The host must still start and announce its control port although the phone port is taken.
    const int port = startHost({}, false, {"TAVRIN_PHONE_PORT=" + std::to_string(phonePort)});
    ASSERT_NE(port, 0);
    const auto body = status(port);
    EXPECT_EQ(body["online"], false);
    EXPECT_EQ(body["remote"], false);
    const std::string message = body["message"];
    EXPECT_NE(message.find(std::to_string(phonePort)), std::string::npos) << message;
    // The message has to name the port and say that it is in use, and must not contain the word
    // for retrying.
    EXPECT_NE(message.find("已被占用"), std::string::npos) << message;
    EXPECT_EQ(message.find("重试"), std::string::npos) << message;
    // Without a phone listener there is nothing to pair with, so no string is offered.
    EXPECT_EQ(body["pairing"], "");

    // Closes the blocking socket. From here on nothing tells the host to try again; the loop below
    // only reads its status.
    blocker.reset();
    json after;
    // Allows 15 s, asking every 200 ms, because the host decides on its own when to try the port
    // again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        after = status(port);
    } while (after["online"] != true && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(after["online"], true);
    EXPECT_EQ(after["message"], "");
    const std::string pairing = after["pairing"];
    // The same port as configured, not a fallback to another free one.
    EXPECT_NE(pairing.find("&port=" + std::to_string(phonePort)), std::string::npos) << pairing;
    httplib::Client phone("127.0.0.1", phonePort);
    EXPECT_TRUE(phone.Get("/")) << "the phone listener answers";
}

TEST_F(Phone, SecondHostDoesNotShareTheFirstHostsPort) {
    const int firstPort = startHost();
    ASSERT_NE(firstPort, 0);
    const std::string pairing = status(firstPort)["pairing"];
    const auto at = pairing.rfind("&port=");
    ASSERT_NE(at, std::string::npos) << pairing;
    const std::string phonePort = pairing.substr(at + 6);

    // Moved aside because startHost assigns to host, and that would destroy, and so kill, the
    // first one. The local pointer ends it when the test returns.
    auto first = std::move(host);
    // Both hosts get the same --port argument, yet each must announce a control port that answers.
    // Only the phone port is contested.
    const int secondPort = startHost({}, false, {"TAVRIN_PHONE_PORT=" + phonePort});
    ASSERT_NE(secondPort, 0);
    EXPECT_EQ(status(secondPort)["online"], false);
    // The second host's attempt must not have taken the listener away from the first.
    EXPECT_EQ(status(firstPort)["online"], true);
}

// --- the command line and environment -------------------------------------------------

struct RefusedLaunch {
    const char* name;
    std::vector<std::string> arguments; // "DATA" stands for the test's data folder
    std::vector<std::string> environment;
    // A flag of its own, because environment() always adds a token and an extra setting can only
    // replace it. "PHOTO_CONTROL_TOKEN=" makes it empty, which is a different case.
    bool withoutToken = false;
};

class Refused : public HostTest, public ::testing::WithParamInterface<RefusedLaunch> {};

// Code 2 stands for a command line or environment the host will not start with. Nothing may appear
// on standard output, because a reader there expects the readiness line.
TEST_P(Refused, ExitsWithTwoBeforeAnnouncingAnything) {
    std::vector<std::string> args;
    for (const auto& a : GetParam().arguments)
        args.push_back(a == "DATA" ? data() : a);
    auto env = environment(GetParam().environment);
    if (GetParam().withoutToken)
        env = hostEnvironment({"TAVRIN_PHONE_BIND=127.0.0.1", "TAVRIN_PHONE_PORT=0"});
    launch(args, env);
    EXPECT_TRUE(exitedWith(host->waitExit(5s), 2));
    EXPECT_EQ(host->readToEnd(), std::optional<std::string>(""));
    const std::string errors = fileText(dir + "/stderr");
    // Needed besides the next check: for empty text find gives npos, and size() - 1 wraps round to
    // the same value, so the comparison alone would pass.
    EXPECT_NE(errors, "");
    // The first line feed is also the last character, which means exactly one finished line.
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
    EXPECT_EQ(errors.find(token), std::string::npos);
}

// Each case breaks one rule. Values must be separate arguments, an option may not be repeated, and
// --data is required. Ports end at 65535, so 65536 is the nearest wrong one, and numbers must be
// digits throughout, as "80a" and "12ab" show.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refused,
    ::testing::Values(
        RefusedLaunch{"UnknownOption", {"--desktop-control", "--data", "DATA", "--verbose"}, {}},
        RefusedLaunch{"ValueJoinedWithEquals", {"--data=/tmp/x"}, {}},
        RefusedLaunch{"PositionalArgument", {"--data", "DATA", "extra"}, {}},
        RefusedLaunch{"MissingDataValue", {"--desktop-control", "--data"}, {}},
        RefusedLaunch{"MissingPortValue", {"--data", "DATA", "--port"}, {}},
        RefusedLaunch{"NoData", {"--desktop-control", "--port", "0"}, {}},
        RefusedLaunch{"PortTooLarge", {"--data", "DATA", "--port", "65536"}, {}},
        RefusedLaunch{"PortNegative", {"--data", "DATA", "--port", "-1"}, {}},
        RefusedLaunch{"PortNotANumber", {"--data", "DATA", "--port", "80a"}, {}},
        RefusedLaunch{"DataTwice", {"--data", "DATA", "--data", "DATA"}, {}},
        RefusedLaunch{"NoToken", {"--data", "DATA"}, {}, true},
        RefusedLaunch{"EmptyToken", {"--data", "DATA"}, {"PHOTO_CONTROL_TOKEN="}},
        RefusedLaunch{"ParentNotAPid", {"--data", "DATA"}, {"PHOTO_CONTROL_PARENT=12ab"}},
        RefusedLaunch{"ParentZero", {"--data", "DATA"}, {"PHOTO_CONTROL_PARENT=0"}},
        RefusedLaunch{"PhonePortNotAPort", {"--data", "DATA"}, {"TAVRIN_PHONE_PORT=x"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace oskeltra::test
