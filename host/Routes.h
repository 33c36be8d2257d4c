#pragma once

#include <httplib.h>
#include <string>

namespace oskeltra {

class HostState;

// "/desktop/status": GET reports, POST renews the pairing code; both only for the bearer
// of `token`.
void installControlRoutes(httplib::Server& http, HostState& state, const std::string& token);

// What a phone finds on the pairing port: who this computer is.
void installPhoneRoutes(httplib::Server& http, const std::string& deviceName);

} // namespace oskeltra
