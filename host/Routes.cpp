/*
 * Builds the request handlers for the control endpoint and for the phone. Each closure either sets
 * an error status and returns, or fills a JSON body and leaves the preset 200 in place. The
 * control handler works on HostState through a reference, so the state must outlive it. The phone
 * handler keeps its own copy of the device name and asks for no token.
 */
#include "Routes.h"

#include "HostState.h"
#include "TextCoding.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace oskeltra {

namespace {

constexpr std::string_view statusPath = "/desktop/status";
constexpr const char* jsonType = "application/json";

// "/desktop/status?x=1" gives "/desktop/status"; without a '?', find returns npos and substr keeps
// the whole target. The view points into the request and must not outlive it.
std::string_view pathOf(const HttpRequest& request) {
    const std::string_view target = request.target();
    return target.substr(0, target.find('?'));
}

bool authorized(const HttpRequest& request, const std::string& expected) {
    // Two credentials are never a valid one, whichever of them a proxy would pick.
    if (request.count(http::field::authorization) != 1)
        return false;
    return sameSecret(request[http::field::authorization], expected);
}

void answerJson(HttpResponse& response, std::string body) {
    response.set(http::field::content_type, jsonType);
    response.body() = std::move(body);
}

} // namespace

HttpHandler controlRoutes(HostState& state, const std::string& token) {
    return
        [&state, expected = "Bearer " + token](const HttpRequest& request, HttpResponse& response) {
            // Path, method and token are checked in that order before the state is touched, so a
            // refused POST leaves the pairing code as it was.
            if (pathOf(request) != statusPath) {
                response.result(http::status::not_found);
                return;
            }
            const auto method = request.method();
            const bool renew = method == http::verb::post;
            if (!renew && method != http::verb::get && method != http::verb::head) {
                response.result(http::status::method_not_allowed);
                response.set(http::field::allow, "GET, POST");
                return;
            }
            if (!authorized(request, expected)) {
                response.result(http::status::unauthorized);
                response.set(http::field::www_authenticate, "Bearer");
                return;
            }
            // HEAD gets the full body too; the listener takes the length from it and then clears
            // it.
            answerJson(response, (renew ? state.renew() : state.status()).dump());
        };
}

HttpHandler phoneRoutes(const std::string& deviceName) {
    return [deviceName](const HttpRequest& request, HttpResponse& response) {
        const auto method = request.method();
        // A wrong method on "/" is answered with 404 as well, not with 405 as on the control
        // endpoint.
        if (pathOf(request) != "/" || (method != http::verb::get && method != http::verb::head)) {
            response.result(http::status::not_found);
            return;
        }
        const nlohmann::ordered_json body = {{"service", "Tavrin"}, {"device", deviceName}};
        answerJson(response, body.dump());
    };
}

} // namespace oskeltra
