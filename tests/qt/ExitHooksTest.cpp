#include "platform/qt/ExitHooks.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <gtest/gtest.h>
#include <string>

namespace oskeltra {
namespace {

void sayStopped() {
    std::fputs("host asked to stop\n", stderr);
    std::fflush(stderr);
}

// Each way out runs in a child of its own; the child's output shows whether the last step ran.
class ExitHooksDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ExitHooksDeathTest, RunOnExit) {
    // Qt ends the process this way when the display connection is lost.
    EXPECT_EXIT(
        {
            ExitHooks hooks(sayStopped);
            std::exit(1);
        },
        ::testing::ExitedWithCode(1), "host asked to stop");
}

TEST_F(ExitHooksDeathTest, RunOnAFatalQtMessage) {
    EXPECT_DEATH(
        {
            ExitHooks hooks(sayStopped);
            qFatal("display gone");
        },
        "host asked to stop(.|\n)*display gone");
}

TEST_F(ExitHooksDeathTest, RunOnTerminate) {
    EXPECT_DEATH(
        {
            ExitHooks hooks(sayStopped);
            std::terminate();
        },
        "host asked to stop");
}

TEST_F(ExitHooksDeathTest, RunOnlyOnceWhenOneWayLeadsToAnother) {
    // The step itself ends the process: the exit hook then finds nothing left to do.
    EXPECT_EXIT(
        {
            ExitHooks hooks([] {
                std::fputs("stop#", stderr);
                std::exit(2);
            });
            std::terminate();
        },
        ::testing::ExitedWithCode(2), "^stop#$");
}

TEST_F(ExitHooksDeathTest, GoneWithTheObject) {
    EXPECT_EXIT(
        {
            {
                ExitHooks hooks([] { std::fputs("too late\n", stderr); });
            }
            std::fputs("exiting\n", stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^exiting\n$");
}

// Messages Qt makes fatal by its environment: the last step runs right before Qt aborts, and
// only then. `messages`: w for a warning, c for a critical, d for a debug line, in order.
struct FatalCase {
    const char* name;
    const char* variable;
    const char* value;
    const char* messages;
    int fatalAt; // index into `messages` of the one Qt aborts on, or -1 for none
};

class FatalByEnvironment : public ExitHooksDeathTest,
                           public ::testing::WithParamInterface<FatalCase> {
protected:
    // The death test's child starts afresh with this environment, as the program would.
    void SetUp() override {
        ExitHooksDeathTest::SetUp();
        qputenv(GetParam().variable, QByteArray(GetParam().value));
    }
    void TearDown() override { qunsetenv(GetParam().variable); }
};

void sayAll(const char* messages) {
    for (int i = 0; messages[i] != '\0'; ++i) {
        if (messages[i] == 'w')
            qWarning("m%d", i);
        else if (messages[i] == 'c')
            qCritical("m%d", i);
        else
            qDebug("m%d", i);
    }
    std::fputs("survived\n", stderr);
}

TEST_P(FatalByEnvironment, RunsTheLastStepJustBeforeQtAborts) {
    const auto& c = GetParam();
    if (c.fatalAt < 0) {
        EXPECT_EXIT(
            {
                ExitHooks hooks(sayStopped);
                sayAll(c.messages);
                std::exit(0);
            },
            // The exit hook runs at exit(), after everything was said.
            ::testing::ExitedWithCode(0), "survived\nhost asked to stop\n$");
        return;
    }
    // Every message before the fatal one, then the step, then the fatal message, and
    // nothing after it.
    std::string expected = "^";
    for (int i = 0; i < c.fatalAt; ++i)
        expected += "m" + std::to_string(i) + "\n";
    expected += "host asked to stop\nm" + std::to_string(c.fatalAt) + "\n";
    EXPECT_DEATH(
        {
            ExitHooks hooks(sayStopped);
            sayAll(c.messages);
        },
        expected);
}

INSTANTIATE_TEST_SUITE_P(
    Qt, FatalByEnvironment,
    ::testing::Values(
        FatalCase{"FirstWarning", "QT_FATAL_WARNINGS", "1", "dww", 1},
        FatalCase{"ThirdWarning", "QT_FATAL_WARNINGS", "3", "wwdww", 3},
        FatalCase{"CriticalsDoNotCountAsWarnings", "QT_FATAL_WARNINGS", "2", "wcccw", 4},
        FatalCase{"HexCount", "QT_FATAL_WARNINGS", "0x2", "www", 1},
        FatalCase{"UnreadableMeansAtOnce", "QT_FATAL_WARNINGS", "yes", "dw", 1},
        FatalCase{"ZeroMeansNever", "QT_FATAL_WARNINGS", "0", "wwww", -1},
        FatalCase{"NegativeMeansNever", "QT_FATAL_WARNINGS", "-2", "wwww", -1},
        FatalCase{"FirstCritical", "QT_FATAL_CRITICALS", "1", "wwc", 2},
        FatalCase{"SecondCritical", "QT_FATAL_CRITICALS", "2", "cwwc", 3},
        FatalCase{"WarningsDoNotCountAsCriticals", "QT_FATAL_CRITICALS", "1", "wwww", -1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace oskeltra
