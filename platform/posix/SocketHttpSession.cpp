#include "platform/posix/SocketHttpSession.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <http_parser.h>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace oskeltra {

// Named, not anonymous: the session's own structs hold these types, and in a unity build
// an anonymous namespace would give them internal linkage those structs cannot have.
namespace socketsession {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds timerSpan(std::chrono::milliseconds span) {
    return std::clamp<std::chrono::milliseconds>(
        span, std::chrono::milliseconds(1),
        std::chrono::milliseconds(std::numeric_limits<int>::max()));
}

bool isToken(const std::string& text) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool isFieldValue(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

bool sameName(const std::string& a, const char* b) {
    const std::string_view other(b);
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Address literals and `localhost` only: a name lookup would block the main thread, and the
// servers this session talks to are on this machine.
std::optional<Address> addressOf(const QString& host, quint16 port) {
    const QByteArray text =
        host == QLatin1String("localhost") ? QByteArrayLiteral("127.0.0.1") : host.toLatin1();
    Address address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        address.length = sizeof(sockaddr_in);
        return address;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        address.length = sizeof(sockaddr_in6);
        return address;
    }
    return std::nullopt;
}

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace socketsession

using namespace socketsession;

struct SocketHttpSession::Target {
    std::string url;
    bool usable = false; // an http URL naming an address this session can reach
    std::string host;
    quint16 port = 80;
    Address address;
    std::string resource;  // path and query, as in the request line
    std::string authority; // as in the Host field

    static std::shared_ptr<const Target> parse(const std::string& text) {
        auto target = std::make_shared<Target>();
        target->url = text;
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        const QString host = url.host();
        if (!url.isValid() || url.scheme() != QLatin1String("http") || host.isEmpty() ||
            url.port(80) <= 0)
            return target;
        target->port = static_cast<quint16>(url.port(80));
        const auto address = addressOf(host, target->port);
        if (!address)
            return target;
        target->usable = true;
        target->host = host.toStdString();
        target->address = *address;
        target->resource = url.path(QUrl::FullyEncoded).toStdString();
        if (target->resource.empty())
            target->resource.push_back('/');
        if (url.hasQuery())
            target->resource.append("?").append(url.query(QUrl::FullyEncoded).toStdString());
        target->authority = url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toStdString();
        return target;
    }
};

struct SocketHttpSession::Exchange {
    std::function<void(HttpResult)> done;
    std::string bytes; // the request as it goes on the wire
    std::shared_ptr<const Target> target;
    std::chrono::milliseconds quietLimit{4000};
    // The whole request ends here, however busily the server trickles its answer.
    Clock::time_point deadline;
    bool head = false;
    // Only GET is sent again: a resent POST could renew the pairing code twice.
    bool resendable = false;
    bool retried = false;
};

struct SocketHttpSession::Connection {
    std::string host;
    quint16 port = 0;
    int fd = -1;
    bool connecting = false;
    // Parent of the notifiers and the timer, deleted later: any of them may be the sender
    // whose activation is being handled when the connection is retired.
    QObject* owner = nullptr;
    QSocketNotifier* reader = nullptr; // enabled for the connection's whole life
    QSocketNotifier* writer = nullptr; // made and enabled only while the kernel makes us wait
    QTimer* timer = nullptr;
    std::unique_ptr<Exchange> exchange; // none while idle
    bool reused = false;                // the exchange went out on a kept-alive connection
    std::size_t written = 0;            // of the exchange's bytes
    // The last sign of life; the timer checks it rather than being restarted on each one.
    Clock::time_point progress;

    http_parser parser{};
    int status = 0;
    bool interim = false; // a 1xx answer ahead of the real one
    bool finished = false;
    bool overCap = false;
    bool anyBytes = false;
    bool trailing = false; // bytes after the answer, in the same read
    std::string body;

    void reset() {
        http_parser_init(&parser, HTTP_RESPONSE);
        parser.data = this;
        status = 0;
        interim = false;
        finished = false;
        overCap = false;
        anyBytes = false;
        trailing = false;
        written = 0;
        body.clear();
    }

    static const http_parser_settings& callbacks() {
        static const http_parser_settings settings = [] {
            http_parser_settings s;
            http_parser_settings_init(&s);
            s.on_headers_complete = [](http_parser* p) {
                auto* c = static_cast<Connection*>(p->data);
                c->status = static_cast<int>(p->status_code);
                c->interim = c->status >= 100 && c->status < 200 && c->status != 101;
                // An answer to HEAD announces a body it never sends.
                return c->exchange && c->exchange->head && !c->interim ? 1 : 0;
            };
            s.on_body = [](http_parser* p, const char* at, size_t length) {
                auto* c = static_cast<Connection*>(p->data);
                if (c->interim)
                    return 0;
                if (c->body.size() + length > static_cast<std::size_t>(maxBodyBytes)) {
                    c->overCap = true;
                    c->body.clear();
                    return -1;
                }
                c->body.append(at, length);
                return 0;
            };
            s.on_message_complete = [](http_parser* p) {
                auto* c = static_cast<Connection*>(p->data);
                if (c->interim) {
                    c->interim = false;
                    c->status = 0;
                    return 0;
                }
                c->finished = true;
                // Whatever follows belongs to no request of ours.
                http_parser_pause(p, 1);
                return 0;
            };
            return s;
        }();
        return settings;
    }

    // True when the bytes were all understood, or the answer is complete.
    bool feed(const char* data, std::size_t length) {
        const std::size_t parsed = http_parser_execute(&parser, &callbacks(), data, length);
        if (finished) {
            trailing = parsed < length;
            return true;
        }
        return parsed == length && HTTP_PARSER_ERRNO(&parser) == HPE_OK;
    }
};

SocketHttpSession::SocketHttpSession(const HttpSessionConfig& config,
                                     std::chrono::milliseconds requestLimitCap)
    : config(config)
    , requestLimitCap(requestLimitCap)
    , context(std::make_unique<QObject>()) {}

SocketHttpSession::~SocketHttpSession() {
    // Cuts every notifier and timer connection and drops deliveries still queued; nothing
    // reaches `done` from here on.
    context.reset();
    for (auto& connection : connections) {
        // The notifiers go before their descriptor does.
        delete connection->owner;
        ::close(connection->fd);
    }
}

void SocketHttpSession::send(const HttpRequest& request, std::function<void(HttpResult)> done) {
    if (!lastTarget || lastTarget->url != request.url)
        lastTarget = Target::parse(request.url);
    bool fieldsUsable = isToken(request.method);
    bool ownHost = false;
    for (const auto& [name, value] : request.headers) {
        fieldsUsable = fieldsUsable && isToken(name) && isFieldValue(value);
        ownHost = ownHost || sameName(name, "Host");
    }
    if (!lastTarget->usable || !fieldsUsable) {
        deliver(std::move(done), HttpResult{});
        return;
    }

    auto exchange = std::make_unique<Exchange>();
    exchange->done = std::move(done);
    exchange->target = lastTarget;
    exchange->quietLimit = timerSpan(config.requestTimeout);
    exchange->deadline = Clock::now() + timerSpan(std::min(request.timeout, requestLimitCap));
    exchange->head = request.method == "HEAD";
    exchange->resendable = request.method == "GET";

    const Target& target = *lastTarget;
    std::string& bytes = exchange->bytes;
    bytes.reserve(256);
    bytes.append(request.method).append(" ").append(target.resource).append(" HTTP/1.1\r\n");
    if (!ownHost)
        bytes.append("Host: ").append(target.authority).append("\r\n");
    for (const auto& [name, value] : request.headers)
        bytes.append(name).append(": ").append(value).append("\r\n");
    // No body for any method; the methods that usually carry one say it is empty.
    if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH")
        bytes.append("Content-Length: 0\r\n");
    bytes.append("\r\n");

    start(std::move(exchange));
}

void SocketHttpSession::start(std::unique_ptr<Exchange> exchange) {
    const Target& target = *exchange->target;
    Connection* connection = nullptr;
    for (auto& candidate : connections) {
        if (!candidate->exchange && !candidate->connecting && candidate->port == target.port &&
            candidate->host == target.host) {
            connection = candidate.get();
            break;
        }
    }
    const bool reused = connection != nullptr;
    if (!connection)
        connection = open(*exchange);
    if (!connection) {
        deliver(std::move(exchange->done), HttpResult{});
        return;
    }
    connection->reset();
    connection->reused = reused;
    connection->exchange = std::move(exchange);
    connection->progress = Clock::now();
    const auto untilDeadline = std::chrono::ceil<std::chrono::milliseconds>(
        connection->exchange->deadline - connection->progress);
    connection->timer->start(timerSpan(std::min(connection->exchange->quietLimit, untilDeadline)));
    // Still connecting: the request goes out once the connection is up.
    if (!connection->connecting)
        transmit(*connection);
}

SocketHttpSession::Connection* SocketHttpSession::open(const Exchange& exchange) {
    const Target& target = *exchange.target;
    const auto* address = reinterpret_cast<const sockaddr*>(&target.address.storage);
    // Plain POSIX calls, so every Unix builds this: no SOCK_NONBLOCK or SOCK_CLOEXEC. A
    // host spawned in between cannot inherit the socket: the launcher closes every
    // descriptor above the standard three in the child.
    const int fd = ::socket(address->sa_family, SOCK_STREAM, 0);
    if (fd < 0)
        return nullptr;
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Small requests and answers back to back: no waiting for delayed ACKs.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    bool connecting = false;
    if (::connect(fd, address, target.address.length) != 0) {
        connecting = errno == EINPROGRESS;
        if (!connecting) {
            ::close(fd);
            return nullptr;
        }
    }

    auto owned = std::make_unique<Connection>();
    Connection* connection = owned.get();
    connection->host = target.host;
    connection->port = target.port;
    connection->fd = fd;
    connection->connecting = connecting;
    connection->owner = new QObject;
    connection->reader = new QSocketNotifier(fd, QSocketNotifier::Read, connection->owner);
    connection->timer = new QTimer(connection->owner);
    connection->timer->setSingleShot(true);
    QObject::connect(connection->reader, &QSocketNotifier::activated, context.get(),
                     [this, connection] { readable(*connection); });
    QObject::connect(connection->timer, &QTimer::timeout, context.get(),
                     [this, connection] { timedOut(*connection); });
    connections.push_back(std::move(owned));
    if (connecting) {
        connection->writer = new QSocketNotifier(fd, QSocketNotifier::Write, connection->owner);
        QObject::connect(connection->writer, &QSocketNotifier::activated, context.get(),
                         [this, connection] { writable(*connection); });
    }
    return connection;
}

void SocketHttpSession::transmit(Connection& connection) {
    const std::string& bytes = connection.exchange->bytes;
    while (connection.written < bytes.size()) {
        const ssize_t sent = ::send(connection.fd, bytes.data() + connection.written,
                                    bytes.size() - connection.written, MSG_NOSIGNAL);
        if (sent > 0) {
            connection.written += static_cast<std::size_t>(sent);
            connection.progress = Clock::now();
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && wouldBlock(errno)) {
            // The rest goes when the kernel has room; until then the writer watches.
            if (!connection.writer) {
                connection.writer =
                    new QSocketNotifier(connection.fd, QSocketNotifier::Write, connection.owner);
                QObject::connect(connection.writer, &QSocketNotifier::activated, context.get(),
                                 [this, c = &connection] { writable(*c); });
            } else if (!connection.writer->isEnabled()) {
                connection.writer->setEnabled(true);
            }
            return;
        }
        // EPIPE, ECONNRESET: the server has gone, as if it had closed before answering.
        closed(connection);
        return;
    }
    if (connection.writer && connection.writer->isEnabled())
        connection.writer->setEnabled(false);
}

void SocketHttpSession::writable(Connection& connection) {
    if (connection.connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            closed(connection);
            return;
        }
        connection.connecting = false;
        connection.progress = Clock::now();
    }
    if (!connection.exchange) {
        connection.writer->setEnabled(false);
        return;
    }
    transmit(connection);
}

void SocketHttpSession::readable(Connection& connection) {
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && wouldBlock(errno))
            return;
        if (got <= 0) {
            // The end of the stream, or a reset: either ends the connection.
            closed(connection);
            return;
        }
        if (!connection.exchange) {
            // An idle connection has nothing to say; it is no longer one to reuse.
            retire(connection);
            return;
        }
        connection.anyBytes = true;
        connection.progress = Clock::now();
        if (!connection.feed(buffer, static_cast<std::size_t>(got))) {
            fail(connection);
            return;
        }
        // Stops here: whatever comes after the answer is for the reader's next activation.
        if (connection.finished) {
            complete(connection, false);
            return;
        }
    }
}

void SocketHttpSession::closed(Connection& connection) {
    if (!connection.exchange) {
        retire(connection);
        return;
    }
    // The end of the stream ends an answer that runs until the close, and no other.
    if (connection.anyBytes && connection.feed(nullptr, 0) && connection.finished) {
        complete(connection, true);
        return;
    }
    // A kept-alive connection the server closed before answering: once more, afresh.
    if (connection.reused && !connection.anyBytes && connection.exchange->resendable &&
        !connection.exchange->retried) {
        auto exchange = std::move(connection.exchange);
        exchange->retried = true;
        retire(connection);
        start(std::move(exchange));
        return;
    }
    fail(connection);
}

void SocketHttpSession::timedOut(Connection& connection) {
    if (!connection.exchange)
        return;
    const auto now = Clock::now();
    const auto quiet = now - connection.progress;
    const auto limit = connection.exchange->quietLimit;
    const auto left = connection.exchange->deadline - now;
    if (quiet < limit && left > Clock::duration::zero()) {
        // Signs of life since the timer was set: it runs on from the last one, never past
        // the deadline.
        const auto rest =
            std::chrono::ceil<std::chrono::milliseconds>(std::min(limit - quiet, left));
        connection.timer->start(timerSpan(rest));
        return;
    }
    fail(connection);
}

void SocketHttpSession::complete(Connection& connection, bool closing) {
    HttpResult result;
    result.transportError = false;
    result.statusCode = connection.status;
    result.body = std::move(connection.body);
    connection.body.clear();
    auto done = std::move(connection.exchange->done);
    const bool keep =
        !closing && http_should_keep_alive(&connection.parser) && !connection.trailing;
    connection.exchange.reset();
    connection.timer->stop();
    const bool spare = std::any_of(connections.begin(), connections.end(), [&](const auto& other) {
        return other.get() != &connection && !other->exchange && other->host == connection.host &&
               other->port == connection.port;
    });
    if (!keep || spare)
        retire(connection);
    deliver(std::move(done), std::move(result));
}

void SocketHttpSession::fail(Connection& connection) {
    auto done = std::move(connection.exchange->done);
    connection.exchange.reset();
    retire(connection);
    deliver(std::move(done), HttpResult{});
}

void SocketHttpSession::retire(Connection& connection) {
    // Disabled before the descriptor closes, so the event loop never polls a stale number.
    connection.reader->setEnabled(false);
    connection.reader->disconnect(context.get());
    if (connection.writer) {
        connection.writer->setEnabled(false);
        connection.writer->disconnect(context.get());
    }
    connection.timer->stop();
    connection.timer->disconnect(context.get());
    connection.owner->deleteLater();
    ::close(connection.fd);
    const auto found = std::find_if(connections.begin(), connections.end(),
                                    [&](const auto& owned) { return owned.get() == &connection; });
    if (found != connections.end())
        connections.erase(found);
}

void SocketHttpSession::deliver(std::function<void(HttpResult)> done, HttpResult result) {
    // Always through the event loop: `done` may destroy this session.
    QMetaObject::invokeMethod(
        context.get(),
        [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
}

} // namespace oskeltra
