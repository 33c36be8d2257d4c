#pragma once

#include "platform/HttpSession.h"

#include <chrono>

namespace oskeltra {

class SocketHttpSessionFactory : public HttpSessionFactory {
public:
    // `requestLimitCap` as for SocketHttpSession: none but the requests' own by default.
    explicit SocketHttpSessionFactory(
        std::chrono::milliseconds requestLimitCap = std::chrono::milliseconds::max())
        : requestLimitCap(requestLimitCap) {}
    std::unique_ptr<HttpSession> makeSession(const HttpSessionConfig& config) override;

private:
    std::chrono::milliseconds requestLimitCap;
};

} // namespace oskeltra
