/*
 * Makes a new QtHttpSession from the given configuration for each call; the caller owns it.
 */
#include "platform/qt/QtHttpSessionFactory.h"

#include "platform/qt/QtHttpSession.h"

namespace oskeltra {

std::unique_ptr<HttpSession> QtHttpSessionFactory::makeSession(const HttpSessionConfig& config) {
    return std::make_unique<QtHttpSession>(config);
}

} // namespace oskeltra
