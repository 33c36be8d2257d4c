/*
 * Sends HTTP/1.1 requests without a body over plain TCP sockets and parses the answers with
 * http_parser. send checks and serialises a request into an Exchange, and start places it on an
 * idle connection or a new one. From there socket and timer signals drive it through received,
 * closed or timedOut until complete or fail ends it. A connection without an exchange is idle and
 * can be reused for the same host and port. Signal handlers and queued results hang on one context
 * object, so destroying that object silences them together.
 */
#include "platform/qt/SocketHttpSession.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <http_parser.h>

#include <algorithm>
#include <limits>

namespace oskeltra {

namespace {

int inactivityLimit(std::chrono::milliseconds request, std::chrono::milliseconds session)
{
    // Both are inactivity limits here, as for the other adapter; the tighter one wins.
    const auto limit = std::min(request, session).count();
    // The timer takes an int. Zero or a negative limit becomes 1 ms, and anything above the int
    // range is cut to its maximum; 4000 ms against 60000 ms gives 4000.
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(limit, 1, std::numeric_limits<int>::max()));
}

// Accepts the characters HTTP allows in a method or field name: "X-Id" passes, while "X Id", "X:"
// and an empty name do not. The unsigned char parameter matters, as isalnum is undefined for
// negative values.
bool isToken(const std::string& text)
{
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool isFieldValue(const std::string& text)
{
    // A line break would end the field and start another one. The explicit length 3 keeps the NUL
    // in the set, where a plain C string would stop before it. An empty value passes.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

bool sameName(const std::string& a, const char* b)
{
    const std::string_view other(b);
    // The size test comes first because std::equal reads as many characters from the second range
    // as the first one has.
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

// One request waiting for its answer. It belongs to a single connection at a time and moves to
// another one when it is retried.
struct SocketHttpSession::Exchange {
    std::function<void(HttpResult)> done;
    // Kept after sending, so that a retry can write the same bytes again.
    QByteArray bytes; // the request as it goes on the wire
    QString host;
    quint16 port = 80;
    int timeoutMs = 4000;
    bool head = false;
    bool retried = false;
};

// Handlers and parser.data hold this object's raw address, so it must not move; the session's list
// therefore owns it through a pointer.
struct SocketHttpSession::Connection {
    // Lets start ask whether the connection still exists without touching a reference that may be
    // dead.
    std::uint64_t id = 0;
    QString host;
    quint16 port = 0;
    // Deleted later: either may be the sender whose signal is being handled.
    QTcpSocket* socket = nullptr;
    QTimer* timer = nullptr;
    std::unique_ptr<Exchange> exchange; // none while idle
    bool reused = false;                // the exchange went out on a kept-alive connection

    http_parser parser{};
    int status = 0;
    bool interim = false; // a 1xx answer ahead of the real one
    bool finished = false;
    bool overCap = false;
    // Set on the first byte of an answer; from then on the request is not sent again.
    bool anyBytes = false;
    bool trailing = false; // bytes after the answer, in the same read
    QByteArray body;

    void reset()
    {
        // Also lifts the pause that the previous answer left on a reused connection's parser.
        http_parser_init(&parser, HTTP_RESPONSE);
        parser.data = this;
        status = 0;
        interim = false;
        finished = false;
        overCap = false;
        anyBytes = false;
        trailing = false;
        body.clear();
    }

    static const http_parser_settings& callbacks()
    {
        // Built once and shared by every connection. The lambdas capture nothing, as C callbacks
        // require, and reach their connection through p->data.
        static const http_parser_settings settings = [] {
            http_parser_settings s;
            http_parser_settings_init(&s);
            s.on_headers_complete = [](http_parser* p) {
                auto* c = static_cast<Connection*>(p->data);
                c->status = static_cast<int>(p->status_code);
                // 101 counts as final, because no further HTTP answer follows it.
                c->interim = c->status >= 100 && c->status < 200 && c->status != 101;
                // An answer to HEAD announces a body it never sends.
                return c->exchange && c->exchange->head && !c->interim ? 1 : 0;
            };
            s.on_body = [](http_parser* p, const char* at, size_t length) {
                auto* c = static_cast<Connection*>(p->data);
                if (c->interim)
                    return 0;
                // Tested before appending, so the stored body stays within maxBodyBytes; exactly
                // that size is still accepted. The -1 stops the parser, feed returns false and the
                // exchange fails.
                if (c->body.size() + static_cast<qint64>(length) > maxBodyBytes) {
                    c->overCap = true;
                    c->body.clear();
                    return -1;
                }
                c->body.append(at, static_cast<qsizetype>(length));
                return 0;
            };
            s.on_message_complete = [](http_parser* p) {
                auto* c = static_cast<Connection*>(p->data);
                // An interim answer is dropped and parsing goes on: for 100 followed by 200, the
                // caller sees only the 200.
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
    bool feed(const char* data, std::size_t length)
    {
        const std::size_t parsed = http_parser_execute(&parser, &callbacks(), data, length);
        // Checked before the error code, because the pause is reported as an error although the
        // answer is complete.
        if (finished) {
            trailing = parsed < length;
            return true;
        }
        return parsed == length && HTTP_PARSER_ERRNO(&parser) == HPE_OK;
    }
};

SocketHttpSession::SocketHttpSession(const HttpSessionConfig& config)
    : config(config)
    , context(std::make_unique<QObject>())
{
}

SocketHttpSession::~SocketHttpSession()
{
    // Cuts every socket and timer connection and drops deliveries still queued; nothing
    // reaches `done` from here on.
    context.reset();
    for (auto& connection : connections) {
        connection->socket->abort();
        delete connection->socket;
        delete connection->timer;
    }
}

// `done` does not run inside this call, not even for a request refused here. It runs at most once,
// and not at all if the session is destroyed first.
void SocketHttpSession::send(const HttpRequest& request, std::function<void(HttpResult)> done)
{
    const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    // Only http is spoken here. A URL without a port uses 80, and an explicit port 0 is refused.
    const bool usable = url.isValid() && url.scheme() == QLatin1String("http") &&
                        !url.host().isEmpty() && url.port(80) > 0 && isToken(request.method);
    bool fieldsUsable = true;
    bool ownHost = false;
    for (const auto& [name, value] : request.headers) {
        fieldsUsable = fieldsUsable && isToken(name) && isFieldValue(value);
        ownHost = ownHost || sameName(name, "Host");
    }
    if (!usable || !fieldsUsable) {
        // The same default result that fail delivers, so a request that cannot be sent looks like
        // a failed transfer.
        deliver(std::move(done), HttpResult{});
        return;
    }

    auto exchange = std::make_unique<Exchange>();
    exchange->done = std::move(done);
    exchange->host = url.host();
    exchange->port = static_cast<quint16>(url.port(80));
    exchange->timeoutMs = inactivityLimit(request.timeout, config.requestTimeout);
    exchange->head = request.method == "HEAD";

    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray& bytes = exchange->bytes;
    bytes.reserve(256);
    bytes += QByteArray::fromStdString(request.method) + ' ' + target + " HTTP/1.1\r\n";
    if (!ownHost)
        bytes += "Host: " + url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() +
                 "\r\n";
    for (const auto& [name, value] : request.headers)
        bytes += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    // No body for any method; the methods that usually carry one say it is empty.
    if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH")
        bytes += "Content-Length: 0\r\n";
    bytes += "\r\n";

    start(std::move(exchange));
}

void SocketHttpSession::start(std::unique_ptr<Exchange> exchange)
{
    Connection* idle = nullptr;
    for (auto& connection : connections) {
        // The state is checked too, since a socket can already be closing while its entry is still
        // in the list.
        if (!connection->exchange && connection->host == exchange->host &&
            connection->port == exchange->port &&
            connection->socket->state() == QAbstractSocket::ConnectedState) {
            idle = connection.get();
            break;
        }
    }
    Connection& connection = idle ? *idle : connect(*exchange);
    // Copied now, because connectToHost may end the exchange and destroy the connection, leaving
    // the reference dangling.
    const std::uint64_t id = connection.id;
    connection.reused = idle != nullptr;
    connection.reset();
    connection.exchange = std::move(exchange);
    // Started before connecting, so name lookup and connection setup count against the limit too.
    connection.timer->start(connection.exchange->timeoutMs);
    if (!idle) {
        // A refused connection can be reported inside this call, and the exchange ended.
        connection.socket->connectToHost(connection.host, connection.port);
        if (!pending(id))
            return;
    }
    // Has to follow connectToHost, as an unconnected socket refuses writes.
    transmit(connection);
}

bool SocketHttpSession::pending(std::uint64_t id) const
{
    return std::any_of(connections.begin(), connections.end(), [id](const auto& connection) {
        return connection->id == id && connection->exchange;
    });
}

// Creates and wires a connection but does not dial; start does that once the exchange is in place.
// The handlers keep a raw pointer, so their links to the context must be cut before the connection
// is destroyed.
SocketHttpSession::Connection& SocketHttpSession::connect(const Exchange& exchange)
{
    auto owned = std::make_unique<Connection>();
    Connection* connection = owned.get();
    connection->id = ++lastConnection;
    connection->host = exchange.host;
    connection->port = exchange.port;
    connection->socket = new QTcpSocket;
    connection->timer = new QTimer;
    connection->timer->setSingleShot(true);
    // An explicit proxy keeps the application's proxy settings and the environment out.
    connection->socket->setProxy(QNetworkProxy::NoProxy);

    QTcpSocket* socket = connection->socket;
    QObject::connect(socket, &QTcpSocket::connected, context.get(), [connection] {
        // Small requests and answers back to back: no waiting for delayed ACKs.
        connection->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (connection->exchange)
            connection->timer->start();
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, context.get(), [connection] {
        if (connection->exchange)
            connection->timer->start();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, context.get(),
                     [this, connection] { static_cast<void>(received(*connection)); });
    // A lost connection can raise both this signal and disconnected. Whichever comes first retires
    // the connection and cuts the other handler.
    QObject::connect(socket, &QTcpSocket::errorOccurred, context.get(),
                     [this, connection] { closed(*connection); });
    QObject::connect(socket, &QTcpSocket::disconnected, context.get(),
                     [this, connection] { closed(*connection); });
    QObject::connect(connection->timer, &QTimer::timeout, context.get(),
                     [this, connection] { timedOut(*connection); });

    connections.push_back(std::move(owned));
    return *connection;
}

void SocketHttpSession::transmit(Connection& connection)
{
    // Written at once when connected; kept until the connection is up otherwise.
    connection.socket->write(connection.exchange->bytes);
    if (connection.socket->state() == QAbstractSocket::ConnectedState)
        connection.socket->flush();
}

// Returns true while the connection still waits for data. After false the connection may have been
// destroyed, and the caller must not touch it.
bool SocketHttpSession::received(Connection& connection)
{
    char buffer[16 * 1024];
    for (;;) {
        const qint64 got = connection.socket->read(buffer, sizeof buffer);
        if (got <= 0)
            return true;
        if (!connection.exchange) {
            // An idle connection has nothing to say; it is no longer one to reuse.
            retire(connection);
            return false;
        }
        connection.anyBytes = true;
        // Each read renews the limit, so a long answer may take any time as long as bytes keep
        // coming.
        connection.timer->start();
        if (!connection.feed(buffer, static_cast<std::size_t>(got))) {
            fail(connection);
            return false;
        }
        if (connection.finished) {
            complete(connection);
            return false;
        }
    }
}

// Handles both errors and orderly closes. The order matters: unread bytes first, then an answer
// ended by the close, then a retry, and failure last.
void SocketHttpSession::closed(Connection& connection)
{
    if (!connection.exchange) {
        retire(connection);
        return;
    }
    // Bytes that came with the close are part of the answer.
    if (connection.socket->bytesAvailable() > 0 && !received(connection))
        return;
    // The end of the stream ends an answer that runs until the close, and no other.
    if (connection.anyBytes && connection.feed(nullptr, 0) && connection.finished) {
        complete(connection);
        return;
    }
    // A kept-alive connection the server closed before answering: once more, afresh.
    if (connection.reused && !connection.anyBytes && !connection.exchange->retried) {
        // Taken out before retire destroys the connection that holds it.
        auto exchange = std::move(connection.exchange);
        exchange->retried = true;
        retire(connection);
        // This may pick another idle connection that turns out to be closed as well; the retried
        // mark then ends the exchange instead of looping.
        start(std::move(exchange));
        return;
    }
    fail(connection);
}

void SocketHttpSession::timedOut(Connection& connection)
{
    if (connection.exchange)
        fail(connection);
}

// Everything needed later is moved into locals first, because the connection may be gone before
// the result is delivered.
void SocketHttpSession::complete(Connection& connection)
{
    HttpResult result;
    result.transportError = false;
    result.statusCode = connection.status;
    result.body = connection.body.toStdString();
    auto done = std::move(connection.exchange->done);
    // Reuse needs a clean boundary: the server allows it, nothing followed the answer, nothing is
    // unread and the socket is still up.
    const bool keep = http_should_keep_alive(&connection.parser) && !connection.trailing &&
                      connection.socket->bytesAvailable() == 0 &&
                      connection.socket->state() == QAbstractSocket::ConnectedState;
    connection.exchange.reset();
    connection.timer->stop();
    connection.body.clear();
    // Limits idle connections to one per host and port. Two parallel requests open two
    // connections; the first to finish is kept, the second is retired.
    const bool spare = std::any_of(connections.begin(), connections.end(), [&](const auto& other) {
        return other.get() != &connection && !other->exchange && other->host == connection.host &&
               other->port == connection.port;
    });
    if (!keep || spare)
        retire(connection);
    deliver(std::move(done), std::move(result));
}

// Retires the connection in every case, since an unfinished answer leaves no known place where the
// next one would begin.
void SocketHttpSession::fail(Connection& connection)
{
    auto done = std::move(connection.exchange->done);
    connection.exchange.reset();
    retire(connection);
    deliver(std::move(done), HttpResult{});
}

void SocketHttpSession::retire(Connection& connection)
{
    // Must precede abort, whose disconnected signal would otherwise lead back into closed for the
    // same connection.
    connection.socket->disconnect(context.get());
    connection.timer->disconnect(context.get());
    connection.timer->stop();
    connection.socket->abort();
    connection.socket->deleteLater();
    connection.timer->deleteLater();
    const auto found =
        std::find_if(connections.begin(), connections.end(),
                     [&](const auto& owned) { return owned.get() == &connection; });
    // Erasing destroys the Connection, so this comes last and the caller's reference is dead
    // afterwards.
    if (found != connections.end())
        connections.erase(found);
}

// With the context as receiver, a result still queued when the session is destroyed is dropped.
void SocketHttpSession::deliver(std::function<void(HttpResult)> done, HttpResult result)
{
    // Always through the event loop: `done` may destroy this session.
    QMetaObject::invokeMethod(
        context.get(),
        [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
}

} // namespace oskeltra
