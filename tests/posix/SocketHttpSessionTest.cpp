// The socket session keeps one connection per server alive between requests; these cases
// are about that connection: reuse, a server that closes it, answers it must read whole.

#include "platform/posix/SocketHttpSession.h"

#include "tests/posix/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace oskeltra::sockettest {
namespace {

using namespace std::chrono_literals;

constexpr int waitBound = 10000;

// `extra` must be whole header lines, each with its CRLF, as the blank line follows it directly.
// ok("xx") is 17 + 19 + 2 + 2 = 40 bytes, a size the time-out tests count on.
std::string ok(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

// What the server does with one request: the bytes it answers with, then whether the
// connection stays open. An empty answer with `close` hangs up without answering. With a
// `piece` size the bytes go out in pieces of it, `gap` apart.
struct Reply {
    std::string bytes;
    bool close = false;
    std::size_t piece = 0;
    std::chrono::milliseconds gap{0};
};

// An HTTP/1.1 server on 127.0.0.1 that keeps connections open: the script decides each
// answer from the request's number on the server and on its connection (both from 1). A
// `lateReader` lets each new connection wait that long before it reads.
class KeepAliveServer {
public:
    using Script = std::function<Reply(int request, int onConnection)>;

    // The script runs on the server's thread, so what it captures by reference has to outlive the
    // server.
    explicit KeepAliveServer(Script script, std::chrono::milliseconds lateReader = {})
        : script(std::move(script))
        , lateReader(lateReader) {
        if (::pipe2(wake, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        listener = test::listenOnLoopback(port);
        thread = std::thread([this] { serve(); });
    }

    // The byte ends the poll in serve(), but an answer being sent in pieces is finished first,
    // gaps included. The join comes before the closes because the thread still uses these
    // descriptors.
    ~KeepAliveServer() {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(wake[1], &byte, 1);
        thread.join();
        ::close(listener);
        ::close(wake[0]);
        ::close(wake[1]);
    }

    std::string url(const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port) + "/desktop/status";
    }
    std::string authority(const std::string& host) const {
        return host + ":" + std::to_string(port);
    }
    int requests() const { return requestCount; }
    int connections() const { return connectionCount; }
    // Connections the client has closed (end of stream seen by the server).
    int closedByClient() const { return clientCloses; }
    std::vector<std::string> received() const {
        std::lock_guard lock(mutex);
        return raw;
    }

private:
    // One accepted connection. An `fd` of -1 marks it closed until the end of the round, when it
    // is dropped from the list.
    struct Peer {
        int fd;
        int number = 0;
        int served = 0;
        std::string buffer;
        std::size_t scanned = 0; // of `buffer`, for the end of a head; large requests come too
    };

    void serve() {
        std::vector<Peer> peers;
        for (;;) {
            // Rebuilt each round so that fds[i] belongs to peers[i - 2]; the first two entries are
            // the pipe and the listener.
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            for (const auto& peer : peers)
                fds.push_back({peer.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                break;
            if (fds[1].revents) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    peers.push_back({fd, ++connectionCount, 0, {}, 0});
                // Holds up the whole server, not just this connection, while the client's bytes
                // pile up in the kernel.
                std::this_thread::sleep_for(lateReader);
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                Peer& peer = peers[i - 2];
                char chunk[4096];
                const auto got = ::recv(peer.fd, chunk, sizeof chunk, 0);
                // End of stream and errors both count as closed by the client; connections the
                // script closes do not.
                if (got <= 0) {
                    ++clientCloses;
                    ::close(peer.fd);
                    peer.fd = -1;
                    continue;
                }
                peer.buffer.append(chunk, static_cast<std::size_t>(got));
                // One read may bring several heads, and each is answered in turn. A request ends
                // at its blank line here, so a body would be taken for the start of the next head.
                // After the first match the search starts from 0, since the erase has moved the
                // rest to the front.
                for (auto end = peer.buffer.find("\r\n\r\n", peer.scanned);
                     end != std::string::npos; end = peer.buffer.find("\r\n\r\n")) {
                    {
                        // Stored and counted before the answer goes out, so a test that holds the
                        // answer sees its request in received() and requests().
                        std::lock_guard lock(mutex);
                        raw.push_back(peer.buffer.substr(0, end + 4));
                    }
                    peer.buffer.erase(0, end + 4);
                    const Reply reply = script(++requestCount, ++peer.served);
                    answer(peer.fd, reply);
                    if (reply.close) {
                        ::close(peer.fd);
                        peer.fd = -1;
                        break;
                    }
                }
                // The last 3 bytes are looked at again, as the 4-byte end may be split between
                // reads: with 100 bytes ending in CR LF CR, the next search starts at 97. Without
                // `scanned`, an 8 MiB head read 4096 bytes at a time would be searched from its
                // start 2048 times or more.
                peer.scanned = peer.buffer.size() < 3 ? 0 : peer.buffer.size() - 3;
            }
            // Only now, after the loop: erasing earlier would shift `peers` against `fds`.
            std::erase_if(peers, [](const Peer& peer) { return peer.fd < 0; });
        }
        for (const auto& peer : peers)
            ::close(peer.fd);
    }

    static void answer(int fd, const Reply& reply) {
        // With empty `bytes` the step is 0, but then the loop never starts. Otherwise the last
        // piece takes what is left: 46 bytes in pieces of 6 make seven of 6 and one of 4.
        const std::size_t piece = reply.piece ? reply.piece : reply.bytes.size();
        for (std::size_t at = 0; at < reply.bytes.size(); at += piece) {
            if (at > 0)
                std::this_thread::sleep_for(reply.gap);
            ::send(fd, reply.bytes.data() + at, std::min(piece, reply.bytes.size() - at),
                   MSG_NOSIGNAL);
        }
    }

    Script script;
    std::chrono::milliseconds lateReader;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::uint16_t port = 0;
    std::atomic<int> requestCount{0};
    std::atomic<int> connectionCount{0};
    std::atomic<int> clientCloses{0};
    mutable std::mutex mutex;
    std::vector<std::string> raw;
    std::thread thread;
};

// `calls` is counted, not just flagged, so that a callback run twice shows.
struct Outcome {
    int calls = 0;
    HttpResult result;
};

// The callback holds its own share of the outcome, so one that runs late, even after the test has
// dropped its pointer, still writes to live memory.
std::shared_ptr<Outcome> send(HttpSession& session, const HttpRequest& request) {
    auto outcome = std::make_shared<Outcome>();
    session.send(request, [outcome](HttpResult result) {
        ++outcome->calls;
        outcome->result = std::move(result);
    });
    return outcome;
}

std::shared_ptr<Outcome> send(HttpSession& session, const std::string& url,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = std::move(headers);
    return send(session, request);
}

// Runs the Qt event loop until the callback has come, then 50 ms more to catch a second call. If
// it never comes, the failure is recorded and a default result is returned. `await(*send(...))`
// works because the temporary pointer lives until the full expression ends.
HttpResult await(const Outcome& outcome) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.calls > 0; }, waitBound)) << "done never ran";
    QTest::qWait(50);
    EXPECT_EQ(outcome.calls, 1);
    return outcome.result;
}

// The limit is on quiet time. Its default is well below waitBound, so a session that gives up
// reports it before the wait does.
std::unique_ptr<SocketHttpSession> makeSession(std::chrono::milliseconds timeout = 4000ms) {
    return std::make_unique<SocketHttpSession>(HttpSessionConfig{timeout});
}

// --- Reuse ----------------------------------------------------------------------

TEST(SocketHttpSession, SequentialRequestsShareOneConnection) {
    KeepAliveServer server(
        [](int request, int) { return Reply{ok("n" + std::to_string(request))}; });
    auto session = makeSession();
    for (int i = 1; i <= 3; ++i) {
        const auto result = await(*send(*session, server.url()));
        EXPECT_FALSE(result.transportError);
        EXPECT_EQ(result.body, "n" + std::to_string(i));
    }
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(session->openConnections(), 1u);
}

struct FreshCase {
    const char* name;
    std::string firstAnswer; // how the first answer ends its connection, or not
};

// GoogleTest finds this by name and prints the case's name in place of the bytes of the struct.
void PrintTo(const FreshCase& c, std::ostream* out) {
    *out << c.name;
}

class NotKeptAlive : public ::testing::TestWithParam<FreshCase> {};

TEST_P(NotKeptAlive, NextRequestGoesOutOnANewConnection) {
    const std::string first = GetParam().firstAnswer;
    // The server leaves the first connection open in each case, so a second one can only come from
    // the session's own decision.
    KeepAliveServer server(
        [first](int request, int) { return request == 1 ? Reply{first} : Reply{ok("second")}; });
    auto session = makeSession();
    EXPECT_FALSE(await(*send(*session, server.url())).transportError);
    const auto second = await(*send(*session, server.url()));
    EXPECT_FALSE(second.transportError);
    EXPECT_EQ(second.body, "second");
    EXPECT_EQ(server.connections(), 2);
}

// HTTP/1.0 without a keep-alive header means the connection ends with the answer, even though the
// length is given.
INSTANTIATE_TEST_SUITE_P(
    Answers, NotKeptAlive,
    ::testing::Values(
        FreshCase{"ConnectionClose", ok("first", "Connection: close\r\n")},
        FreshCase{"Http10", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nfirst"},
        // Bytes beyond the answer belong to nothing we sent: that connection is spoiled.
        FreshCase{"TrailingBytes", ok("first") + "HTTP/1.1 200 OK\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The server closes the kept-alive connection ------------------------------------

TEST(SocketHttpSession, ServerClosingTheIdleConnectionMeansANewOneNextTime) {
    KeepAliveServer server([](int, int) { return Reply{ok("fine"), true}; });
    auto session = makeSession();
    EXPECT_FALSE(await(*send(*session, server.url())).transportError);
    // The close has reached us by now; the idle connection is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->openConnections() == 0; }, waitBound));
    const auto second = await(*send(*session, server.url()));
    EXPECT_FALSE(second.transportError);
    EXPECT_EQ(server.connections(), 2);
    // Two requests for two sends: the close was noticed while the connection was idle, so nothing
    // had to be sent twice.
    EXPECT_EQ(server.requests(), 2);
}

TEST(SocketHttpSession, RequestOnAConnectionClosedBeforeAnsweringIsSentOnceMoreAfresh) {
    // The race of a server's keep-alive limit: it hangs up on the request it just read.
    KeepAliveServer server([](int, int onConnection) {
        // Request 2 is the second on connection 1 and gets hung up on. The resend is request 3 but
        // the first on connection 2, so it is answered: 3 requests, 2 connections.
        return onConnection == 2 ? Reply{"", true} : Reply{ok("fine")};
    });
    auto session = makeSession();
    EXPECT_FALSE(await(*send(*session, server.url())).transportError);
    const auto second = await(*send(*session, server.url()));
    EXPECT_FALSE(second.transportError);
    EXPECT_EQ(second.body, "fine");
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.requests(), 3);
}

// A renewal resent would renew twice for one click: only GET goes out once more.
TEST(SocketHttpSession, PostOnAConnectionClosedBeforeAnsweringIsATransportErrorAndNotResent) {
    KeepAliveServer server([](int, int onConnection) {
        return onConnection == 2 ? Reply{"", true} : Reply{ok("fine")};
    });
    auto session = makeSession();
    EXPECT_FALSE(await(*send(*session, server.url())).transportError);
    HttpRequest renew;
    renew.method = "POST";
    renew.url = server.url();
    const auto result = await(*send(*session, renew));
    EXPECT_TRUE(result.transportError);
    // Gives a wrongful resend time to arrive before the requests are counted.
    QTest::qWait(200);
    EXPECT_EQ(server.requests(), 2) << "the POST reached the server once";
    EXPECT_EQ(server.connections(), 1);
    // The next request opens a fresh connection and goes through.
    const auto after = await(*send(*session, server.url()));
    EXPECT_FALSE(after.transportError);
    EXPECT_EQ(server.connections(), 2);
}

struct BrokenCase {
    const char* name;
    Reply secondOnFirstConnection;
    bool fresh = false; // the broken answer comes on a new connection, not a reused one
};

void PrintTo(const BrokenCase& c, std::ostream* out) {
    *out << c.name;
}

class BrokenAnswer : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenAnswer, IsATransportErrorAndNotRetried) {
    const auto c = GetParam();
    // A retry would show either way: with `fresh` it would be counted as a second request,
    // otherwise it would be request 3, get a good answer and leave no transport error.
    KeepAliveServer server([c](int request, int onConnection) {
        if (c.fresh)
            return c.secondOnFirstConnection;
        return request == 2 && onConnection == 2 ? c.secondOnFirstConnection : Reply{ok("fine")};
    });
    auto session = makeSession();
    if (!c.fresh) {
        EXPECT_FALSE(await(*send(*session, server.url())).transportError);
    }
    const auto broken = await(*send(*session, server.url()));
    EXPECT_TRUE(broken.transportError);
    // Nothing of a partial answer gets out, although a 200 status line had arrived in some of the
    // cases.
    EXPECT_EQ(broken.statusCode, 0);
    EXPECT_EQ(broken.body, "");
    EXPECT_EQ(server.requests(), c.fresh ? 1 : 2);
}

// The first case promises 100 bytes and sends 10. The fresh one fails at once, as only a reused
// connection earns a resend. The chunked one is left open by the server and its chunk is 0x100001
// bytes, 1 MiB plus 1, so it is the size that fails it and not a hang-up.
INSTANTIATE_TEST_SUITE_P(
    Answers, BrokenAnswer,
    ::testing::Values(
        BrokenCase{"ClosedMidBodyOnAReusedConnection",
                   {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b", true}},
        BrokenCase{"ClosedMidHeadOnAReusedConnection", {"HTTP/1.1 200 OK\r\nContent-Le", true}},
        BrokenCase{"ClosedBeforeAnsweringOnAFreshConnection", {"", true}, true},
        BrokenCase{"ChunkedBodyOverTheCap",
                   {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" +
                    std::string(0x100001, 'c') + "\r\n0\r\n\r\n"},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Answers read whole -------------------------------------------------------------

struct WholeCase {
    const char* name;
    std::string answer;
    int status;
    std::string body;
};

void PrintTo(const WholeCase& c, std::ostream* out) {
    *out << c.name;
}

class WholeAnswer : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeAnswer, IsDeliveredAsOneResult) {
    const auto c = GetParam();
    // The connection is left open, so the session has to tell from the answer itself where it
    // ends; waiting for a close would run into the time-out.
    KeepAliveServer server([c](int, int) { return Reply{c.answer}; });
    auto session = makeSession();
    const auto result = await(*send(*session, server.url()));
    EXPECT_FALSE(result.transportError);
    EXPECT_EQ(result.statusCode, c.status);
    EXPECT_EQ(result.body, c.body);
}

// The chunks of 3 and 4 bytes join into the 7 of {"a":1}. A 204 has neither length nor body and is
// over at its blank line. A 503 with a body is a full answer and no transport error.
INSTANTIATE_TEST_SUITE_P(
    Answers, WholeAnswer,
    ::testing::Values(
        WholeCase{"Chunked",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n{\"a\r\n4\r\n\":1}"
                  "\r\n0\r\n\r\n",
                  200, "{\"a\":1}"},
        // An interim answer is not the answer.
        WholeCase{"AfterContinue", "HTTP/1.1 100 Continue\r\n\r\n" + ok("real"), 200, "real"},
        WholeCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        WholeCase{"ErrorWithBody", "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy", 503,
                  "busy"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The request ----------------------------------------------------------------------

TEST(SocketHttpSession, HeaderThatWouldSplitTheRequestIsRefusedUnsent) {
    KeepAliveServer server([](int, int) { return Reply{ok("fine")}; });
    auto session = makeSession();
    // The CR LF in the value would end the Authorization line and make X-Injected a header of its
    // own.
    const auto result =
        await(*send(*session, server.url(), {{"Authorization", "Bearer x\r\nX-Injected: 1"}}));
    EXPECT_TRUE(result.transportError);
    QTest::qWait(100);
    EXPECT_EQ(server.requests(), 0);
}

TEST(SocketHttpSession, EachRequestGoesWhereItsOwnUrlSays) {
    KeepAliveServer one([](int, int) { return Reply{ok("one")}; });
    KeepAliveServer two([](int, int) { return Reply{ok("two")}; });
    auto session = makeSession();
    const std::string first = "http://" + one.authority("127.0.0.1") + "/desktop/status";
    const std::string second = "http://" + two.authority("localhost") + "/desktop/invite?n=2";
    // Alternating makes each server's second request come after one to the other; both connections
    // must be kept meanwhile for the counts of 1 below to hold.
    for (const auto& url : {first, second, first, second})
        EXPECT_EQ(await(*send(*session, url)).body, url == first ? "one" : "two") << url;
    const auto atOne = one.received();
    const auto atTwo = two.received();
    ASSERT_EQ(atOne.size(), 2u);
    ASSERT_EQ(atTwo.size(), 2u);
    // rfind with position 0 can match only at the start, so 0 means the request begins with this
    // text. The Host line carries the host as written in the URL, with the port.
    for (const auto& raw : atOne)
        EXPECT_EQ(raw.rfind("GET /desktop/status HTTP/1.1\r\nHost: " + one.authority("127.0.0.1") +
                                "\r\n",
                            0),
                  0u);
    for (const auto& raw : atTwo)
        EXPECT_EQ(raw.rfind("GET /desktop/invite?n=2 HTTP/1.1\r\nHost: " +
                                two.authority("localhost") + "\r\n",
                            0),
                  0u);
    EXPECT_EQ(one.connections(), 1);
    EXPECT_EQ(two.connections(), 1);
}

TEST(SocketHttpSession, RequestLargerThanTheSocketTakesAtOnceGoesOutWhole) {
    // The server reads late, so the kernel's buffers fill and the rest has to wait.
    KeepAliveServer server(
        [](int request, int) { return Reply{ok("n" + std::to_string(request))}; }, 200ms);
    auto session = makeSession();
    // One header value of 8 MiB; what the socket does not take at once has to be kept and sent
    // later, in order.
    const std::string large(8 * 1024 * 1024, 'v');
    const auto first = await(*send(*session, server.url(), {{"X-Large", large}}));
    EXPECT_FALSE(first.transportError);
    EXPECT_EQ(first.body, "n1");
    // Once the rest has gone the connection is fit for the next request.
    const auto second = await(*send(*session, server.url()));
    EXPECT_FALSE(second.transportError);
    EXPECT_EQ(second.body, "n2");
    EXPECT_EQ(server.connections(), 1);
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    // Compared in full, so a byte lost, doubled or out of place between two partial sends would
    // show.
    EXPECT_NE(received[0].find("\r\nX-Large: " + large + "\r\n"), std::string::npos);
}

TEST(SocketHttpSession, KeptAliveConnectionsEndWithTheSession) {
    KeepAliveServer server([](int, int) { return Reply{ok("fine")}; });
    auto session = makeSession();
    EXPECT_FALSE(await(*send(*session, server.url())).transportError);
    // Makes sure the close counted below comes from the reset and not from the end of the request.
    ASSERT_EQ(server.closedByClient(), 0);
    session.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedByClient() == 1; }, waitBound));
}

// --- Servers by name ------------------------------------------------------------------

struct NameCase {
    const char* name;
    std::string host;
    bool answered;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class ServerName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ServerName, IsAnAddressOrLocalhostAndNothingIsLookedUp) {
    const auto c = GetParam();
    KeepAliveServer server([](int, int) { return Reply{ok("fine")}; });
    auto session = makeSession();
    // Not awaited yet: the checks that follow look at the state before the event loop has run
    // again.
    auto outcome = send(*session, server.url(c.host));
    // A lookup would block the main thread here; a name fails at once, unconnected.
    EXPECT_EQ(outcome->calls, 0) << "done ran inside send";
    // The connection counts as open as soon as send() returns, before any answer.
    EXPECT_EQ(session->openConnections(), c.answered ? 1u : 0u);
    const auto result = await(*outcome);
    EXPECT_EQ(result.transportError, !c.answered);
    EXPECT_EQ(result.body, c.answered ? "fine" : "");
    // Has to stop the test on a mismatch, because front() below needs a stored request.
    ASSERT_EQ(server.requests(), c.answered ? 1 : 0);
    if (c.answered) {
        EXPECT_NE(server.received().front().find("\r\nHost: " + server.authority(c.host) + "\r\n"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ServerName,
                         ::testing::Values(NameCase{"Address", "127.0.0.1", true},
                                           NameCase{"Localhost", "localhost", true},
                                           NameCase{"DomainName", "tavrin.invalid", false},
                                           NameCase{"SingleLabel", "tavrin", false},
                                           NameCase{"NumbersThatAreNoAddress", "127.0.0.256",
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Time-outs: quiet time, not the time in all ------------------------------------------

struct TrickleCase {
    const char* name;
    int pieces;
    std::chrono::milliseconds gap;
    bool answered;
};

void PrintTo(const TrickleCase& c, std::ostream* out) {
    *out << c.name;
}

class Trickle : public ::testing::TestWithParam<TrickleCase> {};

TEST_P(Trickle, FailsOnlyWhenQuietForTheLimit) {
    const auto c = GetParam();
    const std::string answer = ok("trickled");
    // Rounded up, so the answer never takes more than `pieces` sends. The 46 bytes in 8 give (46 +
    // 7) / 8 = 6 bytes and 7 gaps; in 2 they give 23 bytes and one gap.
    const std::size_t piece = (answer.size() + c.pieces - 1) / c.pieces;
    KeepAliveServer server([&](int, int) { return Reply{answer, false, piece, c.gap}; });
    auto session = makeSession(500ms);
    const auto result = await(*send(*session, server.url()));
    EXPECT_EQ(result.transportError, !c.answered);
    EXPECT_EQ(result.body, c.answered ? "trickled" : "");
}

INSTANTIATE_TEST_SUITE_P(Answers, Trickle,
                         ::testing::Values(
                             // 700 ms in all against a limit of 500 ms on quiet.
                             TrickleCase{"NeverQuietForLong", 8, 100ms, true},
                             TrickleCase{"QuietLongerThanTheLimitMidAnswer", 2, 1000ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Time-outs: the whole request, however busily the answer trickles --------------------

struct WholeLimitCase {
    const char* name;
    std::chrono::milliseconds cap;     // the session's cap on every request
    std::chrono::milliseconds request; // the request's own time-out
};

void PrintTo(const WholeLimitCase& c, std::ostream* out) {
    *out << c.name;
}

class WholeRequestLimit : public ::testing::TestWithParam<WholeLimitCase> {};

TEST_P(WholeRequestLimit, EndsAnAnswerTrickledOneByteAtATime) {
    const auto c = GetParam();
    // A byte every 40 ms, never quiet for the 300 ms inactivity limit, 1.6 s in all.
    const std::string answer = ok("xx");
    // Pins the arithmetic: 40 bytes sent singly have 39 gaps of 40 ms, 1560 ms together, well over
    // the 500 ms limits of the cases.
    ASSERT_EQ(answer.size(), 40u);
    KeepAliveServer server([&](int, int) { return Reply{answer, false, 1, 40ms}; });
    // Built directly, as makeSession() sets only the quiet limit and leaves out the cap.
    SocketHttpSession session(HttpSessionConfig{300ms}, c.cap);
    HttpRequest request;
    request.method = "GET";
    request.url = server.url();
    request.timeout = c.request;
    const auto outcome = send(session, request);
    // Well before the answer could be whole.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->calls > 0; }, 4000));
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_TRUE(outcome->result.transportError);
    EXPECT_EQ(outcome->result.body, "");
    EXPECT_EQ(session.openConnections(), 0u) << "the connection is given up with it";
}

// Each case puts one limit at 500 ms and the other out of reach, so each limit is shown to work
// alone. 500 ms is more than the 300 ms of quiet allowed and less than the 1.6 s the answer takes.
INSTANTIATE_TEST_SUITE_P(Limits, WholeRequestLimit,
                         ::testing::Values(WholeLimitCase{"TheRequestsOwn",
                                                          std::chrono::milliseconds::max(), 500ms},
                                           WholeLimitCase{"TheSessionsCap", 500ms, 60000ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketHttpSession, WholeRequestLimitCountsFromTheFirstSendingAcrossAResend) {
    // The kept-alive connection is closed on the second request, which goes out again afresh
    // and is then trickled: the limit still runs from the first sending.
    const std::string answer = ok("xx");
    // Request 2 comes second on connection 1 and is hung up on; request 3 is the first on
    // connection 2, so it passes both checks and gets the slow answer.
    KeepAliveServer server([&](int request, int onConnection) {
        if (request == 1)
            return Reply{ok("fine")};
        if (onConnection == 2)
            return Reply{"", true};
        return Reply{answer, false, 1, 40ms};
    });
    SocketHttpSession session(HttpSessionConfig{300ms}, 500ms);
    EXPECT_FALSE(await(*send(session, server.url())).transportError);
    const auto outcome = send(session, server.url());
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->calls > 0; }, 4000));
    EXPECT_TRUE(outcome->result.transportError);
    // Three requests show that the resend took place, so the failure is the time-out and not the
    // hang-up.
    EXPECT_EQ(server.requests(), 3);
}

TEST(SocketHttpSession, AnswerWithinTheWholeLimitIsTaken) {
    // 8 pieces 50 ms apart: 350 ms in all, against a cap of 2 s.
    const std::string answer = ok("trickled");
    KeepAliveServer server([&](int, int) {
        // (46 + 7) / 8 = 6 bytes a piece, which makes 8 pieces and 7 gaps.
        return Reply{answer, false, (answer.size() + 7) / 8, 50ms};
    });
    SocketHttpSession session(HttpSessionConfig{500ms}, 2000ms);
    const auto result = await(*send(session, server.url()));
    EXPECT_FALSE(result.transportError);
    EXPECT_EQ(result.body, "trickled");
}

} // namespace
} // namespace oskeltra::sockettest
