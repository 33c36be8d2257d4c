/*
 * Lets code that knows just HttpSessionFactory obtain sessions backed by Qt networking.
 */
#pragma once

#include "platform/HttpSession.h"

namespace oskeltra {

class QtHttpSessionFactory : public HttpSessionFactory {
public:
    std::unique_ptr<HttpSession> makeSession(const HttpSessionConfig& config) override;
};

} // namespace oskeltra
