#pragma once

#include "Http.h"

#include <string>

namespace oskeltra {

class HostState;

// "/desktop/status": GET reports, POST renews the pairing code; both only for the bearer
// of `token`.
HttpHandler controlRoutes(HostState& state, const std::string& token);

// What a phone finds on the pairing port: who this computer is.
HttpHandler phoneRoutes(const std::string& deviceName);

} // namespace oskeltra
