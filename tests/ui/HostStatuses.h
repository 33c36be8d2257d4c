#pragma once

#include "model/HostStatus.h"

#include <string>
#include <utility>

namespace oskeltra::uitest {

// The library folder every status of the view tests names.
inline const std::string originals = "/home/anna/Pictures/Oskeltra/originals";

inline HostStatus hostStatus(bool online, bool remote, std::string pairing,
                             std::string message = {}) {
    HostStatus s;
    s.online = online;
    s.remote = remote;
    s.pairing = std::move(pairing);
    s.message = std::move(message);
    s.folder = originals;
    return s;
}

} // namespace oskeltra::uitest
