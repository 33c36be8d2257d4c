/*
 * Gives callers a new `SocketHttpSession`, which they own and see as its `HttpSession` base.
 */
#include "platform/qt/SocketHttpSessionFactory.h"

#include "platform/qt/SocketHttpSession.h"

namespace oskeltra {

std::unique_ptr<HttpSession>
SocketHttpSessionFactory::makeSession(const HttpSessionConfig& config) {
    return std::make_unique<SocketHttpSession>(config, requestLimitCap);
}

} // namespace oskeltra
