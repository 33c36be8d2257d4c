#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace oskeltra::fuzz {

// Each takes one input of arbitrary bytes, runs it through the code under test and checks
// what must hold for every input. The empty text when it all held, else what did not.
std::string checkReadinessLine(const std::uint8_t* data, std::size_t size);
std::string checkHostStatus(const std::uint8_t* data, std::size_t size);
std::string checkInvite(const std::uint8_t* data, std::size_t size);

} // namespace oskeltra::fuzz
