#include "platform/qt/QtDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

namespace oskeltra {
namespace {

// The test main gives the process a temporary XDG_CONFIG_HOME before Qt starts.
QString settingsFile() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Oskeltra/Oskeltra.conf";
}

QByteArray settingsText() {
    QFile file(settingsFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

class Defaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(QDir::tempPath()))
            << "refusing to touch a real configuration";
        QtDefaults().setString("LibraryDirectory", std::nullopt);
    }
};

TEST_F(Defaults, WriteLandsInTheConfigHomeAndReadsBack) {
    QtDefaults().setString("LibraryDirectory", "/media/disk/Oskeltra");

    EXPECT_TRUE(QFileInfo(settingsFile()).isFile());
    EXPECT_TRUE(settingsText().contains("LibraryDirectory=/media/disk/Oskeltra"))
        << settingsText().toStdString();
    EXPECT_EQ(QtDefaults().string("LibraryDirectory"), "/media/disk/Oskeltra");
}

TEST_F(Defaults, RemovingDeletesTheKeyFromTheFile) {
    QtDefaults defaults;
    defaults.setString("LibraryDirectory", "/media/disk/Oskeltra");
    defaults.setString("LibraryDirectory", std::nullopt);

    EXPECT_FALSE(settingsText().contains("LibraryDirectory")) << settingsText().toStdString();
    EXPECT_EQ(QtDefaults().string("LibraryDirectory"), std::nullopt);
}

TEST_F(Defaults, AbsentKeyIsNothing) {
    EXPECT_EQ(QtDefaults().string("NeverWritten"), std::nullopt);
}

TEST_F(Defaults, ReadsWhatAnotherWriterLeftOnDisk) {
    QtDefaults().setString("LibraryDirectory", "/old");
    // Another process rewrites the file; size and time differ from what Qt last saw.
    QThread::msleep(20);
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n"
               "LibraryDirectory=/written/by/someone/else\n"
               "List=a, b\n"
               "Number=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n");
    file.close();

    QtDefaults defaults;
    EXPECT_EQ(defaults.string("LibraryDirectory"), "/written/by/someone/else");
    EXPECT_EQ(defaults.string("List"), std::nullopt);
    EXPECT_EQ(defaults.string("Number"), std::nullopt);
}

class DefaultsRoundTrip : public Defaults, public ::testing::WithParamInterface<const char*> {};

TEST_P(DefaultsRoundTrip, KeepsTheTextExactly) {
    const std::string value = GetParam();
    QtDefaults().setString("LibraryDirectory", value);
    EXPECT_EQ(QtDefaults().string("LibraryDirectory"), value);
}

INSTANTIATE_TEST_SUITE_P(AwkwardPaths, DefaultsRoundTrip,
                         ::testing::Values("/home/me/Photos, 2024/Oskeltra",
                                           "/home/me/\"quoted\"/Oskeltra", "@/starts/with/at",
                                           "/has # and ; and =/Oskeltra", "/back\\slash",
                                           "/home/me/照片/Oskeltra",
                                           " /leading and trailing spaces ", "/line\nbreak", ""));

} // namespace
} // namespace oskeltra
