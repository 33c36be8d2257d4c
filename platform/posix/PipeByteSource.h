#pragma once

#include "platform/ChildProcess.h"
#include "platform/posix/UniqueFd.h"

#include <cstdint>

namespace oskeltra {

// The read end of a pipe. `cancel` (optional) becomes readable once no more output is
// expected, e.g. the writer has been reaped while a grandchild still holds the write end;
// from then on, once the buffered bytes are gone, reads report the end.
class PipeByteSource final : public ByteSource {
public:
    PipeByteSource(UniqueFd readEnd, UniqueFd cancel);

    Read readByte(std::uint8_t& byte) override;
    void discardRest() override;

private:
    // Waits for bytes, the end or the cancel signal; false when the read end is unusable.
    bool await(bool& cancelled);

    UniqueFd readEnd;
    UniqueFd cancel;
};

} // namespace oskeltra
