/*
 * Runs the suite inside a private home made before Qt starts, or exits with 2.
 */
#include "tests/support/PrivateHome.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    oskeltra::fakes::PrivateHome home("oskeltra-http-tests");
    if (!home.valid())
        return 2;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
