#include "Listener.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <memory>

namespace oskeltra {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::uint32_t headerLimit = 8 * 1024;
constexpr std::uint64_t bodyLimit = 64 * 1024;

// One client connection; it keeps itself alive through the handlers it has pending.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<const HttpHandler> handler)
        : stream(std::move(socket))
        , deadline(stream.get_executor())
        , handler(std::move(handler)) {}

    void start() { readRequest(); }

private:
    // Between requests only the keep-alive time counts; the request deadline starts with
    // the first byte, so a client polling every few seconds keeps its connection.
    void awaitNextRequest() {
        if (buffer.size() > 0) {
            readRequest();
            return;
        }
        expireAfter(Listener::keepAliveTime);
        stream.async_read_some(buffer.prepare(headerLimit),
                               [self = shared_from_this()](error_code error, std::size_t got) {
                                   if (error)
                                       return self->close();
                                   self->buffer.commit(got);
                                   self->readRequest();
                               });
    }

    void readRequest() {
        parser.emplace();
        parser->header_limit(headerLimit);
        parser->body_limit(bodyLimit);
        // One deadline for the whole request, however slowly its bytes come.
        expireAfter(Listener::requestTime);
        http::async_read(
            stream, buffer, *parser,
            [self = shared_from_this()](error_code error, std::size_t) { self->onRequest(error); });
    }

    void onRequest(error_code error) {
        if (error) {
            // A malformed or oversized request is told so; a timeout or a closed socket is not.
            if (error.category() == http::make_error_code(http::error::body_limit).category() &&
                error != http::error::end_of_stream && error != http::error::partial_message)
                return refuse(error == http::error::body_limit ? http::status::payload_too_large
                              : error == http::error::header_limit
                                  ? http::status::request_header_fields_too_large
                                  : http::status::bad_request);
            return close();
        }
        const HttpRequest& request = parser->get();
        response = {};
        response.version(request.version());
        response.result(http::status::ok);
        (*handler)(request, response);
        response.keep_alive(request.keep_alive());
        if (request.method() == http::verb::head) {
            const auto length = response.body().size();
            response.body().clear();
            response.content_length(length);
        } else {
            response.prepare_payload();
        }
        write();
    }

    void refuse(http::status status) {
        response = {};
        response.version(11);
        response.result(status);
        response.keep_alive(false);
        response.prepare_payload();
        write();
    }

    void write() {
        expireAfter(Listener::writeTime);
        // Header and body leave in one gathered write.
        http::async_write(stream, response,
                          [self = shared_from_this()](error_code error, std::size_t) {
                              if (error || !self->response.keep_alive())
                                  return self->close();
                              self->awaitNextRequest();
                          });
    }

    // The operation that follows has until then; at the deadline the socket closes, which
    // ends that operation. (A plain socket and one timer: Beast's timed stream gives the same
    // deadlines for a third more build time of this file.)
    void expireAfter(std::chrono::steady_clock::duration limit) {
        deadline.expires_after(limit);
        deadline.async_wait([weak = weak_from_this()](error_code error) {
            if (auto self = weak.lock(); self && !error) {
                error_code ignored;
                self->stream.close(ignored);
            }
        });
    }

    void close() {
        error_code ignored;
        deadline.cancel();
        stream.shutdown(tcp::socket::shutdown_both, ignored);
        stream.close(ignored);
    }

    tcp::socket stream;
    asio::steady_timer deadline;
    beast::flat_buffer buffer{headerLimit + bodyLimit};
    std::optional<http::request_parser<http::string_body>> parser;
    HttpResponse response;
    std::shared_ptr<const HttpHandler> handler;
};

// Failures of accept() that pass: a full descriptor table empties as the deadlines close
// connections, and a client may give up before it is taken.
bool passing(const error_code& error) {
    switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
        return error.category() == boost::system::system_category();
    default:
        return false;
    }
}

} // namespace

Listener::Listener(asio::io_context& io, HttpHandler handler)
    : io(io)
    , acceptor(io)
    , pause(io)
    , handler(std::make_shared<const HttpHandler>(std::move(handler))) {}

Listener::~Listener() {
    error_code ignored;
    acceptor.close(ignored);
}

std::optional<std::uint16_t> Listener::bind(const std::string& host, std::uint16_t port) {
    error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (error)
        return std::nullopt;
    const tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), error);
    // SO_REUSEADDR only: SO_REUSEPORT would let a second host share a busy port.
    if (!error)
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    const auto bound = error ? tcp::endpoint() : acceptor.local_endpoint(error);
    if (error || bound.port() == 0) {
        acceptor.close(error);
        return std::nullopt;
    }
    return bound.port();
}

void Listener::start(std::function<void()> failed) {
    onFailed = std::move(failed);
    accept();
}

void Listener::accept() {
    acceptor.async_accept(io, [this](error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted)
            return;
        if (error) {
            if (!passing(error)) {
                if (onFailed)
                    onFailed();
                return;
            }
            // Accepting again at once would spin while the descriptor table stays full.
            pause.expires_after(std::chrono::milliseconds(50));
            pause.async_wait([this](error_code waited) {
                if (!waited)
                    accept();
            });
            return;
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Connection>(std::move(socket), handler)->start();
        accept();
    });
}

} // namespace oskeltra
