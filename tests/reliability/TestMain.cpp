/*
 * Picks Qt's offscreen platform, unless one is set, before QApplication reads the variable, then
 * runs all tests; exit code 2 means no valid home.
 */
#include "tests/support/PrivateHome.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    oskeltra::fakes::PrivateHome home("oskeltra-rel-home");
    if (!home.valid())
        return 2;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
