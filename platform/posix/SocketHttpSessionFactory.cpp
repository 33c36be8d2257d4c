/*
 * Builds each session from the caller's config plus the one request limit cap held here.
 */
#include "platform/posix/SocketHttpSessionFactory.h"

#include "platform/posix/SocketHttpSession.h"

namespace oskeltra {

std::unique_ptr<HttpSession>
SocketHttpSessionFactory::makeSession(const HttpSessionConfig& config) {
    return std::make_unique<SocketHttpSession>(config, requestLimitCap);
}

} // namespace oskeltra
