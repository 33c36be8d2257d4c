#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>

namespace oskeltra {

namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// Fills the answer to one complete request. Status 200 and the request's HTTP version are
// already set; the listener adds the length and the connection header.
using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

} // namespace oskeltra
