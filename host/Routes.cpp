#include "Routes.h"

#include "HostState.h"
#include "TextCoding.h"

#include <nlohmann/json.hpp>

namespace oskeltra {

namespace {

constexpr const char* statusPath = "/desktop/status";
constexpr const char* jsonType = "application/json";

bool authorized(const httplib::Request& request, const std::string& expected) {
    // Two credentials are never a valid one, whichever of them a proxy would pick.
    if (request.get_header_value_count("Authorization") != 1)
        return false;
    return sameSecret(request.get_header_value("Authorization"), expected);
}

} // namespace

void installControlRoutes(httplib::Server& http, HostState& state, const std::string& token) {
    auto handle = [&state, expected = "Bearer " + token](const httplib::Request& request,
                                                         httplib::Response& response) {
        if (request.path != statusPath) {
            response.status = 404;
            return;
        }
        const bool renew = request.method == "POST";
        if (!renew && request.method != "GET" && request.method != "HEAD") {
            response.status = 405;
            response.set_header("Allow", "GET, POST");
            return;
        }
        if (!authorized(request, expected)) {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Bearer");
            return;
        }
        const auto body = renew ? state.renew() : state.status();
        response.set_content(body.dump(), jsonType);
    };
    // httplib turns a POST without Content-Length into 400 while reading its body; such a
    // request has no body, so it is answered before that. Requests that announce a body go
    // the usual way, which reads it and keeps the connection usable.
    http.set_pre_routing_handler(
        [handle](const httplib::Request& request, httplib::Response& response) {
            if (request.has_header("Content-Length") || request.has_header("Transfer-Encoding"))
                return httplib::Server::HandlerResponse::Unhandled;
            handle(request, response);
            return httplib::Server::HandlerResponse::Handled;
        });
    const std::string any = ".*";
    http.Get(any, handle);
    http.Post(any, handle);
    http.Put(any, handle);
    http.Patch(any, handle);
    http.Delete(any, handle);
}

void installPhoneRoutes(httplib::Server& http, const std::string& deviceName) {
    http.Get("/", [deviceName](const httplib::Request&, httplib::Response& response) {
        const nlohmann::ordered_json body = {{"service", "Tavrin"}, {"device", deviceName}};
        response.set_content(body.dump(), jsonType);
    });
}

} // namespace oskeltra
