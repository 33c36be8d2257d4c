/*
 * Plays a script of call results to transferAll and checks its verdict and the offset each call
 * was asked to start at. The callback hands out one scripted result per call, with errno set
 * beside it, so a table row describes a whole exchange. With size 8, a result of 5 followed by -1
 * and EIO must be asked for at offsets 0 and 5 and end in false.
 */
#include "platform/posix/TransferAll.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <vector>

namespace oskeltra {
namespace {

// What each call answers: a count, or -1 with the errno beside it.
struct Call {
    ssize_t result;
    int error = 0;
};

struct TransferCase {
    const char* name;
    std::size_t size;
    std::vector<Call> calls;
    bool whole;
    std::vector<std::size_t> offsets; // where each call was asked to start
};

class TransferAll : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferAll, RepeatsInterruptedCallsAndStopsOnAnErrorOrAnEarlyEnd) {
    const TransferCase& c = GetParam();
    std::vector<std::size_t> offsets;
    std::size_t next = 0;
    const bool whole = transferAll(c.size, [&](std::size_t done, std::size_t left) -> ssize_t {
        EXPECT_EQ(done + left, c.size);
        offsets.push_back(done);
        // Past the script's end the answer is 0, an early end, so a loop that goes on too long
        // fails here without reading beyond the vector.
        if (next == c.calls.size()) {
            ADD_FAILURE() << "called once too often";
            return 0;
        }
        const Call call = c.calls[next++];
        // Set last, so nothing overwrites errno before transferAll reads it.
        errno = call.error;
        return call.result;
    });
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(offsets, c.offsets);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TransferAll,
    ::testing::Values(
        TransferCase{"AllAtOnce", 8, {{8}}, true, {0}},
        TransferCase{"InPieces", 8, {{3}, {4}, {1}}, true, {0, 3, 7}},
        TransferCase{
            "InterruptedThenDone", 8, {{-1, EINTR}, {2}, {-1, EINTR}, {6}}, true, {0, 0, 2, 2}},
        TransferCase{"ErrorAfterAPiece", 8, {{5}, {-1, EIO}}, false, {0, 5}},
        TransferCase{"EndBeforeTheWhole", 8, {{5}, {0}}, false, {0, 5}},
        TransferCase{"WouldBlockIsNoRetry", 8, {{-1, EAGAIN}}, false, {0}},
        TransferCase{"NothingToMove", 0, {}, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace oskeltra
