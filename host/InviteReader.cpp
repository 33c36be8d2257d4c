/*
 * Gathers bytes from a descriptor into a fixed buffer, over as many calls as the line needs. Each
 * call does at most one read and looks for the line feed among the new bytes alone. Completion is
 * final: later calls return true without reading, and wipe() does not undo it.
 */
#include "InviteReader.h"

#include <cerrno>
#include <cstring>
#include <string.h>
#include <unistd.h>

namespace oskeltra {

InviteReader::InviteReader(int input)
    : input(input)
    , complete(input < 0) {}

InviteReader::~InviteReader() {
    wipe();
}

bool InviteReader::readSome() {
    if (complete)
        return true;
    // Called only when poll says readable, so this read does not block.
    const ssize_t got = read(input, buffer.data() + length, capacity - length);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return false;
    if (got <= 0) {
        complete = true;
        return true;
    }
    const auto* start = buffer.data() + length;
    const auto* feed =
        static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(got)));
    if (feed) {
        // With 10 bytes held and 20 more read, a line feed at index 14 clears indexes 14 to 29 and
        // leaves a length of 14.
        const std::size_t lineEnd = static_cast<std::size_t>(feed - buffer.data());
        // Whatever followed the line feed is not ours to keep.
        explicit_bzero(buffer.data() + lineEnd, length + static_cast<std::size_t>(got) - lineEnd);
        length = lineEnd;
        complete = true;
        return true;
    }
    length += static_cast<std::size_t>(got);
    if (length == capacity)
        complete = true;
    return complete;
}

void InviteReader::wipe() {
    // A plain memset just before destruction could be optimized away; explicit_bzero is not.
    explicit_bzero(buffer.data(), buffer.size());
    length = 0;
}

} // namespace oskeltra
