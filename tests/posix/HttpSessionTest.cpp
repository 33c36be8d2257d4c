/*
 * Drives real loopback sockets to pin down what an HttpSession puts on the wire and what it hands
 * back. Most tests call send, which records the callback in a shared Outcome, then awaitOnce,
 * which spins the Qt event loop until the callback has run and checks that it ran once, on the
 * main thread. A complete response within the size cap is an answer whatever its status code;
 * anything else is a transport error with status 0. The last tests destroy the session while
 * requests are pending, after which their callbacks must stay silent. A QCoreApplication must
 * exist before these tests run.
 */
#include "platform/posix/SocketHttpSession.h"
#include "platform/posix/SocketHttpSessionFactory.h"
#include "tests/posix/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace oskeltra {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using test::RawRequest;
using Mode = LoopbackHttpServer::Mode;

constexpr auto token = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
constexpr int waitBound = 10000;

struct Outcome {
    int calls = 0;
    bool onMainThread = false;
    HttpResult result;
};

HttpRequest statusRequest(const std::string& url, const std::string& method = "GET") {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = {{"Authorization", std::string("Bearer ") + token}};
    return request;
}

std::shared_ptr<Outcome> send(HttpSession& session, const HttpRequest& request) {
    // The callback holds its own reference to the outcome, so a call that comes after the test has
    // returned still writes to live memory.
    auto outcome = std::make_shared<Outcome>();
    session.send(request, [outcome](HttpResult result) {
        ++outcome->calls;
        outcome->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        outcome->result = std::move(result);
    });
    // This holds even for a URL that can be refused at once: the answer has to come later, through
    // the event loop.
    EXPECT_EQ(outcome->calls, 0) << "done ran inside send";
    return outcome;
}

// Waits for the one call, then a little longer for a second one that must not come.
void awaitOnce(const Outcome& outcome) {
    // A failed ASSERT leaves this helper only. The calling test continues and then checks an
    // Outcome still at its defaults.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.calls > 0; }, waitBound)) << "done never ran";
    QTest::qWait(100);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.onMainThread);
}

// The factory is a temporary that is gone when this returns, so a session must not depend on it.
// The 4 s default is the session's limit; a request carries its own beside it.
std::unique_ptr<HttpSession> makeSession(std::chrono::milliseconds timeout = 4000ms) {
    return SocketHttpSessionFactory().makeSession(HttpSessionConfig{timeout});
}

// A port on which nothing listens: bound, never listening, held for the test.
class RefusingPort {
public:
    RefusingPort() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port asks the kernel to pick a free one; getsockname below reads back which
        // it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd); }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port) + "/desktop/status";
    }

private:
    int fd = -1;
    std::uint16_t port = 0;
};

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    void set(const char* name, const QByteArray& value) {
        // Unset is recorded as nullopt, apart from set but empty, so that the destructor can
        // remove the variable instead of leaving an empty one.
        saved.emplace_back(name, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt);
        qputenv(name, value);
    }
    ~ScopedEnv() {
        // Going backwards matters when a name was set twice. From a value of 1, setting 2 and then
        // 3 saves 1, 2; restoring 2 and then 1 ends at the original.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

private:
    // The names are kept as pointers, not copies, so set needs strings that outlive this object,
    // such as literals.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
};

// --- The request on the wire ---------------------------------------------------

class RequestOnTheWire : public ::testing::TestWithParam<const char*> {};

TEST_P(RequestOnTheWire, CarriesMethodPathAndBearerAndNoBody) {
    LoopbackHttpServer server({.body = R"({"online":true})"});
    auto session = makeSession();
    auto request = statusRequest(server.url(), GetParam());
    request.headers.emplace_back("X-Probe", "kept as given");

    auto outcome = send(*session, request);
    awaitOnce(*outcome);

    ASSERT_EQ(server.requestCount(), 1u);
    const auto sent = RawRequest::parse(server.requests().front());
    EXPECT_EQ(sent.method, GetParam());
    EXPECT_EQ(sent.target, "/desktop/status");
    EXPECT_EQ(sent.values("Authorization"),
              std::vector<std::string>{std::string("Bearer ") + token});
    EXPECT_EQ(sent.values("X-Probe"), std::vector<std::string>{"kept as given"});
    EXPECT_EQ(sent.values("Host"),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
    EXPECT_TRUE(sent.values("Content-Type").empty());
    EXPECT_TRUE(sent.values("Transfer-Encoding").empty());
    EXPECT_TRUE(sent.values("Cookie").empty());
    // The protocol's default cache policy: nothing asks caches to step aside.
    EXPECT_TRUE(sent.values("Cache-Control").empty());
    // Content-Length may be absent or 0, since either fits a request without a body; the loop
    // passes when there is none.
    for (const auto& length : sent.values("Content-Length"))
        EXPECT_EQ(length, "0");
    EXPECT_EQ(sent.body, "");

    EXPECT_FALSE(outcome->result.transportError);
    EXPECT_EQ(outcome->result.statusCode, 200);
    EXPECT_EQ(outcome->result.body, R"({"online":true})");
}

INSTANTIATE_TEST_SUITE_P(Methods, RequestOnTheWire, ::testing::Values("GET", "POST"));

TEST(HttpSession, SequentialRequestsOnOneSessionEachGetTheirAnswer) {
    LoopbackHttpServer server({.body = "again"});
    auto session = makeSession();
    for (int i = 0; i < 3; ++i) {
        auto outcome = send(*session, statusRequest(server.url()));
        awaitOnce(*outcome);
        EXPECT_FALSE(outcome->result.transportError) << "request " << i;
        EXPECT_EQ(outcome->result.body, "again") << "request " << i;
    }
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST(HttpSession, SetCookieIsNeverSentBack) {
    LoopbackHttpServer server({.headers = {{"Set-Cookie", "session=secret; Path=/"}}});
    auto session = makeSession();
    // Only the second request could return the cookie, because the first answer delivers it; that
    // is why back() is examined.
    for (int i = 0; i < 2; ++i)
        awaitOnce(*send(*session, statusRequest(server.url())));
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_TRUE(RawRequest::parse(server.requests().back()).values("Cookie").empty());
}

// --- Answers with a status line: never a transport error -----------------------

struct AnswerCase {
    const char* name;
    LoopbackHttpServer::Behaviour behaviour;
    std::optional<std::string> body; // nullopt: not checked
};

// GoogleTest prints parameters in its reports; this gives the row's name in place of a body that
// may be a mebibyte long.
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class Answered : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answered, DeliversStatusCodeAndBody) {
    const auto& c = GetParam();
    LoopbackHttpServer server(c.behaviour);
    auto session = makeSession();
    auto outcome = send(*session, statusRequest(server.url()));
    awaitOnce(*outcome);

    EXPECT_FALSE(outcome->result.transportError);
    EXPECT_EQ(outcome->result.statusCode, c.behaviour.status);
    if (c.body) {
        EXPECT_EQ(outcome->result.body, *c.body);
    }
    EXPECT_EQ(server.connectionCount(), 1u) << "a redirect or retry was followed";
}

// Exactly as long as the cap, which is inclusive: this body is delivered whole in
// OkExactlyAtTheCap, while one byte more, oneMebibyte + "y", is a transport error in the failures
// below.
const std::string oneMebibyte(SocketHttpSession::maxBodyBytes, 'x');

INSTANTIATE_TEST_SUITE_P(
    Statuses, Answered,
    ::testing::Values(
        AnswerCase{"Ok", {.body = "{}"}, "{}"},
        AnswerCase{"OkUntilClose", {.body = "to the end", .contentLength = false}, "to the end"},
        AnswerCase{"OkExactlyAtTheCap", {.body = oneMebibyte}, oneMebibyte},
        AnswerCase{"Created", {.status = 201, .body = "made"}, "made"},
        AnswerCase{"NoContent", {.status = 204}, ""},
        AnswerCase{"RedirectNotFollowed",
                   {.status = 302, .headers = {{"Location", "/elsewhere"}}},
                   std::nullopt},
        AnswerCase{"Unauthorized", {.status = 401, .body = "no"}, std::nullopt},
        AnswerCase{
            "UnauthorizedWithChallenge",
            {.status = 401, .body = "no", .headers = {{"WWW-Authenticate", "Basic realm=\"x\""}}},
            std::nullopt},
        AnswerCase{"NotFound", {.status = 404, .body = "gone"}, std::nullopt},
        AnswerCase{"ServerError", {.status = 500, .body = "broken"}, "broken"},
        AnswerCase{"Teapot", {.status = 418}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- No complete HTTP response: a transport error ------------------------------

struct FailureCase {
    const char* name;
    LoopbackHttpServer::Behaviour behaviour;
    // Whichever limit is tighter ends the request. With the defaults 4 s beats 60 s; in the last
    // row the session allows 10 s, the request 300 ms, and the answer would take 3 s, so the
    // request's limit decides.
    std::chrono::milliseconds sessionTimeout{4000};
    std::chrono::milliseconds requestTimeout{60000};
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class TransportFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TransportFailure, IsReportedOnceWithoutStatus) {
    const auto& c = GetParam();
    LoopbackHttpServer server(c.behaviour);
    auto session = makeSession(c.sessionTimeout);
    auto request = statusRequest(server.url());
    request.timeout = c.requestTimeout;
    auto outcome = send(*session, request);
    awaitOnce(*outcome);

    EXPECT_TRUE(outcome->result.transportError);
    // Nothing partial gets through: ErrorBodyOverTheCap is answered with a 500 and ClosedMidBody
    // breaks off inside its body, yet both must end with status 0 and no bytes.
    EXPECT_EQ(outcome->result.statusCode, 0);
    EXPECT_EQ(outcome->result.body, "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TransportFailure,
    ::testing::Values(
        FailureCase{"BodyOverTheCap", {.body = oneMebibyte + "y"}},
        FailureCase{"BodyOverTheCapUntilClose",
                    {.body = std::string(2 * SocketHttpSession::maxBodyBytes, 'z'),
                     .contentLength = false}},
        // Without a cut-off this would run until memory or patience ends.
        FailureCase{"BodyWithoutEnd", {.mode = Mode::Endless, .contentLength = false}},
        FailureCase{"ErrorBodyOverTheCap", {.status = 500, .body = oneMebibyte + "y"}},
        FailureCase{"ClosedMidBody", {.mode = Mode::CutShort, .body = std::string(1000, 'b')}},
        FailureCase{"NotHttp", {.mode = Mode::Garbage}},
        // The session's 4 s, against an answer after 5 s.
        FailureCase{"SlowerThanTheSessionTimeout", {.delay = 5000ms}},
        FailureCase{"NeverAnswers", {.mode = Mode::Silent}, 300ms},
        // The request's own limit when it is the tighter one.
        FailureCase{"SlowerThanTheRequestTimeout", {.delay = 3000ms}, 10000ms, 300ms}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnreachableCase {
    const char* name;
    std::string url;
};

void PrintTo(const UnreachableCase& c, std::ostream* out) {
    *out << c.name;
}

class Unreachable : public ::testing::TestWithParam<UnreachableCase> {};

TEST_P(Unreachable, IsATransportErrorDeliveredLater) {
    RefusingPort refusing;
    auto session = makeSession();
    // The refusing port is chosen at run time, so a row cannot spell its address; an empty url
    // asks for it here.
    const auto url = GetParam().url.empty() ? refusing.url() : GetParam().url;
    auto outcome = send(*session, statusRequest(url));
    awaitOnce(*outcome);
    EXPECT_TRUE(outcome->result.transportError);
    EXPECT_EQ(outcome->result.statusCode, 0);
}

// PortOutOfRange exceeds 65535, the highest TCP port, and NotAUrl lacks its closing bracket. file:
// and data: URLs need no server, and Qt's network classes can read them, so a session has to
// refuse them to stay an HTTP client.
INSTANTIATE_TEST_SUITE_P(
    Addresses, Unreachable,
    ::testing::Values(UnreachableCase{"ConnectionRefused", ""},
                      UnreachableCase{"PortOutOfRange", "http://127.0.0.1:99999/desktop/status"},
                      UnreachableCase{"NotAUrl", "http://[127.0.0.1/desktop/status"},
                      UnreachableCase{"FileUrl", "file:///etc/hostname"},
                      UnreachableCase{"DataUrl", "data:text/plain,hello"},
                      UnreachableCase{"NoScheme", "127.0.0.1:8080/desktop/status"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Proxies --------------------------------------------------------------------

TEST(HttpSession, ProxySettingsOfTheEnvironmentAndApplicationAreIgnored) {
    LoopbackHttpServer proxy({.status = 502, .body = "via proxy"});
    LoopbackHttpServer target({.body = "direct"});
    const QByteArray proxyUrl = QByteArray("http://127.0.0.1:") + QByteArray::number(proxy.port());

    ScopedEnv env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        env.set(name, proxyUrl);
    env.set("no_proxy", "");
    env.set("NO_PROXY", "");
    // This setting belongs to the whole process and would reach later tests. It is put back before
    // the checks, and a failed wait cannot skip that, because awaitOnce returns here either way.
    const QNetworkProxy applicationProxy = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));

    // Created after the settings, so a session that read them on construction would be caught too.
    auto session = makeSession();
    auto outcome = send(*session, statusRequest(target.url()));
    awaitOnce(*outcome);
    QNetworkProxy::setApplicationProxy(applicationProxy);

    EXPECT_EQ(proxy.connectionCount(), 0u);
    EXPECT_EQ(target.requestCount(), 1u);
    EXPECT_FALSE(outcome->result.transportError);
    EXPECT_EQ(outcome->result.body, "direct");
}

// --- Lifetime -------------------------------------------------------------------

TEST(HttpSession, DestroyedWithARequestInFlightNeverCallsBack) {
    LoopbackHttpServer server({.mode = Mode::Silent});
    auto session = makeSession();
    auto outcome = send(*session, statusRequest(server.url()));
    // Waiting for the server to hold the request makes sure it is truly in flight, not merely
    // queued, when the session goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, waitBound));

    session.reset();
    // The server stays silent, so a call now could come only from the teardown itself, for
    // instance as an error for the aborted request.
    QTest::qWait(300);
    EXPECT_EQ(outcome->calls, 0);
}

TEST(HttpSession, DestroyedBeforeItsAnswerIsDeliveredNeverCallsBack) {
    RefusingPort refusing;
    auto session = makeSession();
    auto outcome = send(*session, statusRequest(refusing.url()));
    // Whatever the reply has done by now, nothing may reach `done` afterwards.
    QCoreApplication::processEvents();
    session.reset();
    QTest::qWait(300);
    EXPECT_EQ(outcome->calls, 0);
}

TEST(HttpSession, DoneMayDestroyTheSessionWhileAnotherRequestIsInFlight) {
    LoopbackHttpServer silent({.mode = Mode::Silent});
    LoopbackHttpServer answering({.body = "first"});
    auto session = makeSession();
    auto stalled = send(*session, statusRequest(silent.url()));

    int calls = 0;
    // The session's own send is used here, not the helper, since the callback must reset the very
    // session that is running it. Once done returns, the session may not touch its own members.
    session->send(statusRequest(answering.url()), [&](HttpResult result) {
        ++calls;
        EXPECT_EQ(result.body, "first");
        session.reset();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, waitBound));
    QTest::qWait(300);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(stalled->calls, 0);
}

} // namespace
} // namespace oskeltra
