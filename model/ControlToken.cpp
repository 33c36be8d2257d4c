/*
 * Makes the bearer token for one host launch; the 32 digits left of each UUID fill the reserved 64
 * characters without reallocation.
 */
#include "model/ControlToken.h"

#include "platform/SystemInfo.h"

#include <algorithm>

namespace oskeltra {

std::string makeControlToken(SystemInfo& system) {
    std::string token;
    token.reserve(64);
    for (int i = 0; i < 2; ++i) {
        auto uuid = system.randomUuid();
        std::copy_if(uuid.begin(), uuid.end(), std::back_inserter(token),
                     [](char c) { return c != '-'; });
    }
    return token;
}

} // namespace oskeltra
