#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace oskeltra {

// Reads the one invite line from standard input without ever blocking the main loop: the
// loop polls fd() and calls readSome() when it is readable. The text lives only in this
// buffer and is wiped as soon as it has been looked at.
class InviteReader {
public:
    static constexpr std::size_t capacity = 4096;

    // -1: nothing to read.
    explicit InviteReader(int input);
    ~InviteReader();
    InviteReader(const InviteReader&) = delete;
    InviteReader& operator=(const InviteReader&) = delete;

    // -1 once the line is complete.
    int fd() const { return complete ? -1 : input; }

    // True once the line is complete: line feed, end of input, a failed read or the cap.
    bool readSome();

    // Without the line feed.
    std::string_view line() const { return {buffer.data(), length}; }

    void wipe();

private:
    int input;
    std::array<char, capacity> buffer{};
    std::size_t length = 0;
    bool complete = false;
};

} // namespace oskeltra
