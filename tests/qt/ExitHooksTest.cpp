#include "platform/qt/ExitHooks.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <gtest/gtest.h>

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

} // namespace
} // namespace oskeltra
