#pragma once

#include "model/HostStatus.h"

#include <string>

namespace oskeltra::bench {

// A pairing text of 120 bytes, ASCII with a Chinese device name, as a host may report it.
inline std::string samplePairing(char variant = 'A') {
    std::string text = "oskeltra://pair?v=1&device=张伟的电脑&code=QX7KD2MZ5RW4HB3NTJ6YCFPA";
    text += variant;
    text += "GEV2LS&port=8732&s=";
    while (text.size() < 120)
        text += 'x';
    return text;
}

// A status body as the host sends it while online on the local network.
inline std::string sampleBody() {
    return R"({"online":true,"message":"","pairing":")" + samplePairing() +
           R"(","folder":"/home/zhang/Pictures/Oskeltra/原片","remote":false})";
}

inline HostStatus onlineStatus(char variant = 'A') {
    HostStatus status;
    status.online = true;
    status.pairing = samplePairing(variant);
    status.folder = "/home/zhang/Pictures/Oskeltra/原片";
    return status;
}

} // namespace oskeltra::bench
