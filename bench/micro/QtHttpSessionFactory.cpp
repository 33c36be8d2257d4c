/*
 * Each call builds a separate QtHttpSession from the given config and hands over its ownership.
 */
#include "bench/micro/QtHttpSessionFactory.h"

#include "bench/micro/QtHttpSession.h"

namespace oskeltra {

std::unique_ptr<HttpSession> QtHttpSessionFactory::makeSession(const HttpSessionConfig& config) {
    return std::make_unique<QtHttpSession>(config);
}

} // namespace oskeltra
