// The control token's source and form, and the host's comparison of credentials. No Qt.

#include "host/TextCoding.h"
#include "model/ControlToken.h"
#include "platform/linux/LinuxSystemInfo.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

// Stands in for the C library's getrandom in this test program: passes through to the
// kernel unless a test scripts an answer, so the test sees where the token's bytes come from.
namespace {
std::atomic<int> scriptedCalls{0};
std::atomic<bool> scripted{false};
std::atomic<int> scriptedErrno{0}; // fail the next call with this errno, then pass
unsigned char scriptedByte = 0;
} // namespace

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    if (!scripted)
        return syscall(SYS_getrandom, buffer, length, flags);
    ++scriptedCalls;
    if (const int error = scriptedErrno.exchange(0)) {
        errno = error;
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(scriptedByte + i);
    return static_cast<ssize_t>(length);
}

namespace oskeltra {
namespace {

class ScriptedRandom : public ::testing::Test {
protected:
    void SetUp() override {
        scriptedCalls = 0;
        scripted = true;
    }
    void TearDown() override { scripted = false; }
};

TEST_F(ScriptedRandom, UuidIsMadeOfTheKernelsBytesWithTheVersionBitsSet) {
    scriptedByte = 0xF0;
    const std::string uuid = LinuxSystemInfo().randomUuid();
    EXPECT_GE(scriptedCalls.load(), 1);
    // F0 F1 F2 F3 - F4 F5 - (F6 -> 4x) F7 - (F8 -> 8x..Bx) F9 - FA FB FC FD FE FF
    EXPECT_EQ(uuid, "F0F1F2F3-F4F5-46F7-B8F9-FAFBFCFDFEFF");
}

TEST_F(ScriptedRandom, InterruptedCallIsRepeated) {
    scriptedByte = 0x00;
    scriptedErrno = EINTR;
    const std::string uuid = LinuxSystemInfo().randomUuid();
    EXPECT_EQ(scriptedCalls.load(), 2);
    EXPECT_EQ(uuid, "00010203-0405-4607-8809-0A0B0C0D0E0F");
}

TEST_F(ScriptedRandom, KernelWithoutGetrandomFallsBackToUrandomNotToAFixedValue) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        scriptedErrno = ENOSYS;
        seen.insert(LinuxSystemInfo().randomUuid());
    }
    EXPECT_EQ(seen.size(), 8u);
}

bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

TEST(ControlToken, IsSixtyFourUpperCaseHexDigitsOfTwoVersion4Uuids) {
    LinuxSystemInfo system;
    for (int i = 0; i < 200; ++i) {
        const std::string token = makeControlToken(system);
        ASSERT_EQ(token.size(), 64u) << token;
        for (char c : token)
            ASSERT_TRUE(isUpperHex(c)) << token;
        for (std::size_t half : {0u, 32u}) {
            EXPECT_EQ(token[half + 12], '4') << token;
            EXPECT_GE(hexValue(token[half + 16]), 8) << token;
            EXPECT_LE(hexValue(token[half + 16]), 11) << token;
        }
    }
}

// Not a proof of randomness, but what a clock, a counter or a badly seeded generator fails:
// every token new, and the random bits about half ones, everywhere.
TEST(ControlToken, DiffersEveryTimeAndItsRandomBitsAreBalanced) {
    LinuxSystemInfo system;
    constexpr int count = 4000;
    std::set<std::string> tokens;
    std::array<int, 64 * 4> onesAt{};
    long ones = 0;
    long bits = 0;
    for (int i = 0; i < count; ++i) {
        const std::string token = makeControlToken(system);
        tokens.insert(token);
        for (std::size_t at = 0; at < token.size(); ++at) {
            const std::size_t inHalf = at % 32;
            if (inHalf == 12)
                continue; // the version digit
            const std::bitset<4> digit(static_cast<unsigned>(hexValue(token[at])));
            for (int b = 0; b < 4; ++b) {
                if (inHalf == 16 && b >= 2)
                    continue; // the variant bits
                onesAt[at * 4 + b] += digit[b];
                ones += digit[b];
                ++bits;
            }
        }
    }
    EXPECT_EQ(tokens.size(), static_cast<std::size_t>(count));
    // Six standard deviations: fails by chance about once in a billion runs.
    const double sigma = std::sqrt(static_cast<double>(bits)) / 2;
    EXPECT_LT(std::abs(static_cast<double>(ones) - bits / 2.0), 6 * sigma);
    const double sigmaAt = std::sqrt(static_cast<double>(count)) / 2;
    for (std::size_t i = 0; i < onesAt.size(); ++i) {
        const std::size_t inHalf = (i / 4) % 32;
        if (inHalf == 12 || (inHalf == 16 && i % 4 >= 2))
            continue;
        EXPECT_LT(std::abs(onesAt[i] - count / 2.0), 6 * sigmaAt) << "bit " << i;
    }
}

// --- the host's credential comparison ----------------------------------------------------------

struct SecretCase {
    const char* name;
    std::string given;
    bool same;
};

const std::string expected = "Bearer " + std::string(64, 'A');

class SameSecret : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SameSecret, MatchesOnlyTheWholeCredential) {
    EXPECT_EQ(sameSecret(GetParam().given, expected), GetParam().same);
}

std::string changedAt(std::size_t at) {
    std::string text = expected;
    text[at] = text[at] == 'B' ? 'C' : 'B';
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, SameSecret,
    ::testing::Values(
        SecretCase{"Equal", expected, true}, SecretCase{"FirstByteDiffers", changedAt(0), false},
        SecretCase{"MiddleByteDiffers", changedAt(30), false},
        SecretCase{"LastByteDiffers", changedAt(expected.size() - 1), false},
        SecretCase{"ShorterPrefix", expected.substr(0, expected.size() - 1), false},
        SecretCase{"LongerWithSuffix", expected + "A", false}, SecretCase{"Empty", "", false},
        SecretCase{"NulPadded", expected.substr(0, expected.size() - 1) + '\0', false},
        // A shorter given text is read as if padded with NULs; that must not let
        // a NUL-ended credential pass for one that is one byte longer.
        SecretCase{"TrailingNulBeyondLength", expected + '\0', false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SameSecretOfEmpty, EmptyEqualsOnlyEmpty) {
    EXPECT_TRUE(sameSecret("", ""));
    EXPECT_FALSE(sameSecret("x", ""));
}

} // namespace
} // namespace oskeltra
