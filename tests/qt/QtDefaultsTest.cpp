/*
 * Checks QtDefaults against the settings file itself as well as through its own reads, because Qt
 * keeps values in memory and a read alone would not prove what is on disk. The fixture insists on
 * a temporary configuration folder and drops the stored key, so each test starts without it. Later
 * groups replace the file from outside, send awkward text through a write and a read, and make
 * writes fail by permissions or mounts that are undone after each test.
 */
#include "platform/qt/QtDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace oskeltra {
namespace {

// The test main gives the process a temporary XDG_CONFIG_HOME before Qt starts.
QString settingsFile() {
    // Built by hand and not asked of QtDefaults, so the tests also pin down where the file lies.
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Oskeltra/Oskeltra.conf";
}

// A file that cannot be opened gives empty text, so a check that some text is absent also passes
// when there is no file at all.
QByteArray settingsText() {
    QFile file(settingsFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

class Defaults : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so nothing is written when
        // the folder is not a temporary one.
        ASSERT_TRUE(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(QDir::tempPath()))
            << "refusing to touch a real configuration";
        // The tests share one file within the process; without this a value left by one would be
        // found by the next.
        QtDefaults().setString("LibraryDirectory", std::nullopt);
    }
};

TEST_F(Defaults, WriteLandsInTheConfigHomeAndReadsBack) {
    EXPECT_TRUE(QtDefaults().setString("LibraryDirectory", "/media/disk/Oskeltra"));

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

// Each launch stores the folder it just read; that must not rewrite (and sync) the file.
TEST_F(Defaults, TheStoredValueAgainLeavesTheFileAsItIs) {
    // The inode tells whether the file was replaced: a save that renames a new file into place
    // changes it even when the text stays the same. Zero stands for a file that could not be
    // examined, which the ASSERT_NE below rules out before any comparison.
    const auto inode = [] {
        struct stat info {};
        return ::stat(QFile::encodeName(settingsFile()).constData(), &info) == 0 ? info.st_ino
                                                                                 : ino_t{0};
    };
    ASSERT_TRUE(QtDefaults().setString("LibraryDirectory", "/media/disk/Oskeltra"));
    const auto written = inode();
    ASSERT_NE(written, ino_t{0});

    EXPECT_TRUE(QtDefaults().setString("LibraryDirectory", "/media/disk/Oskeltra"));
    EXPECT_EQ(inode(), written) << "the same value was written again";

    // A different value, or the key's removal, still goes to the disk.
    EXPECT_TRUE(QtDefaults().setString("LibraryDirectory", "/media/other/Oskeltra"));
    EXPECT_NE(inode(), written);
    EXPECT_EQ(QtDefaults().string("LibraryDirectory"), "/media/other/Oskeltra");
    const auto changed = inode();
    EXPECT_TRUE(QtDefaults().setString("LibraryDirectory", std::nullopt));
    EXPECT_NE(inode(), changed);
    EXPECT_EQ(QtDefaults().string("LibraryDirectory"), std::nullopt);
}

TEST_F(Defaults, BytesThatAreNotUtf8AreNeitherReadNorWritten) {
    QtDefaults().setString("LibraryDirectory", "/old");
    // Gives the file a later time than Qt's own write, so that Qt notices the change and reads it
    // again.
    QThread::msleep(20);
    // The bytes FF and FE occur nowhere in valid UTF-8, so this value has no faithful form as
    // text.
    const QByteArray raw = "[General]\nLibraryDirectory=/media/\xff\xfe/Oskeltra\n";
    {
        // The file object lives only in this block; leaving it flushes and closes the file before
        // QtDefaults reads it.
        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(raw);
    }
    QtDefaults defaults;
    EXPECT_EQ(defaults.string("LibraryDirectory"), std::nullopt);
    EXPECT_TRUE(defaults.unreadable("LibraryDirectory"));
    // For string() a missing key and an undecodable one look alike, both nothing; unreadable() is
    // what tells them apart.
    EXPECT_FALSE(defaults.unreadable("NeverWritten"));
    // Nor are such bytes written as some other path.
    EXPECT_FALSE(defaults.setString("LibraryDirectory", "/media/\xff\xfe/Oskeltra"));
    // Compared byte for byte: the refused write must not have replaced the odd bytes with U+FFFD
    // or dropped them.
    EXPECT_EQ(settingsText(), raw);
    // A path that is text, U+FFFD aside, still goes through.
    EXPECT_TRUE(defaults.setString("LibraryDirectory", "/media/磁盘/Oskeltra"));
    EXPECT_FALSE(defaults.unreadable("LibraryDirectory"));
    EXPECT_EQ(defaults.string("LibraryDirectory"), "/media/磁盘/Oskeltra");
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
    // Qt reads an unquoted comma as a list and @Variant as a serialized value. Neither is a plain
    // string, so both must come back as nothing and not as converted text.
    file.write("[General]\n"
               "LibraryDirectory=/written/by/someone/else\n"
               "List=a, b\n"
               "Number=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n");
    // Closed first, so the text is out of QFile's buffer when QtDefaults looks.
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

// These values touch the settings format's own syntax: a bare comma would make a list, a leading @
// marks a typed value, a semicolon starts a comment, a backslash starts an escape, and outer
// spaces are trimmed unless quoted.
INSTANTIATE_TEST_SUITE_P(AwkwardPaths, DefaultsRoundTrip,
                         ::testing::Values("/home/me/Photos, 2024/Oskeltra",
                                           "/home/me/\"quoted\"/Oskeltra", "@/starts/with/at",
                                           "/has # and ; and =/Oskeltra", "/back\\slash",
                                           "/home/me/照片/Oskeltra",
                                           " /leading and trailing spaces ", "/line\nbreak", ""));

// ---- writes that do not reach the disk ----

class Unwritable;

// The functions take the fixture by reference, so its forward declaration is enough for this table
// type.
struct UnwritableCase {
    const char* name;
    // Arranges the failure; false when it cannot be arranged here.
    std::function<bool(Unwritable&)> arrange;
};

// Makes a settings write fail the way a user meets it; root passes permission checks, so it
// gets a read-only or full mount instead of a mode. Each way undoes itself in TearDown.
void PrintTo(const UnwritableCase& c, std::ostream* out) {
    *out << c.name;
}

// Each way of failing adds its own reversal to the undo list as soon as it has changed something,
// so TearDown restores the system even if arranging stops halfway or the test is skipped.
class Unwritable : public Defaults, public ::testing::WithParamInterface<UnwritableCase> {
public:
    QString configHome() const { return qEnvironmentVariable("XDG_CONFIG_HOME"); }
    QString settingsDirectory() const { return configHome() + "/Oskeltra"; }

    // Without root this clears the write bits. As root it mounts the path onto itself and then
    // makes that mount read-only; two calls are needed because the kernel ignores the read-only
    // flag on the first bind.
    bool readOnly(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        if (::geteuid() != 0) {
            struct stat info {};
            // Masking with ~0222 removes write permission for owner, group and others: 0755
            // becomes 0555 and 0644 becomes 0444.
            if (::stat(name.constData(), &info) != 0 ||
                ::chmod(name.constData(), info.st_mode & ~0222) != 0)
                return false;
            undo.push_back([name, mode = info.st_mode] { ::chmod(name.constData(), mode); });
            return true;
        }
        if (::mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        // Registered before the remount, so a bind whose remount fails is still taken away.
        // MNT_DETACH lets the unmount succeed while something still has the path open.
        undo.push_back([name] { ::umount2(name.constData(), MNT_DETACH); });
        return ::mount(nullptr, name.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                       nullptr) == 0;
    }

    // A small file system over the settings folder, filled to the last byte.
    bool full() {
        const QByteArray name = QFile::encodeName(settingsDirectory());
        // Mounting needs root; for other users this way is skipped. The new mount hides the
        // settings file written before it, so the next save finds an empty folder with no room.
        if (::geteuid() != 0 || ::mount("tmpfs", name.constData(), "tmpfs", 0, "size=16k") != 0)
            return false;
        undo.push_back([name] { ::umount2(name.constData(), MNT_DETACH); });
        QFile filler(settingsDirectory() + "/filler");
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(1024, 'x');
        // QFile buffers its writes, so only the flush reveals that the space has run out. At 1024
        // bytes a block, a 16k mount takes at most 16 of them before the loop ends.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        return true;
    }

protected:
    void TearDown() override {
        // Newest first, so later changes come off before the ones they were laid over.
        for (auto it = undo.rbegin(); it != undo.rend(); ++it)
            (*it)();
    }

    std::vector<std::function<void()>> undo;
};

TEST_P(Unwritable, WriteReportsThatItDidNotReachTheDisk) {
    // This write has to succeed before the failure is arranged, as it creates the folder and file
    // that are then made unwritable.
    ASSERT_TRUE(QtDefaults().setString("LibraryDirectory", "/old/Oskeltra"));
    if (!GetParam().arrange(*this))
        GTEST_SKIP() << "cannot arrange this failure here";
    EXPECT_FALSE(QtDefaults().setString("LibraryDirectory", "/media/disk/Oskeltra"));
    // Qt keeps the value for this process; the next launch reads the file, without it.
    EXPECT_FALSE(settingsText().contains("/media/disk/Oskeltra")) << settingsText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Unwritable,
    ::testing::Values(UnwritableCase{"ReadOnlySettingsDirectory",
                                     [](Unwritable& t) {
                                         return t.readOnly(t.settingsDirectory());
                                     }},
                      UnwritableCase{"ReadOnlySettingsFile",
                                     [](Unwritable& t) { return t.readOnly(settingsFile()); }},
                      UnwritableCase{"ReadOnlyConfigHomeWithoutOurFolder",
                                     [](Unwritable& t) {
                                         // Removed while the parent is still writable. The next
                                         // save must then create the folder itself, which the
                                         // read-only parent refuses.
                                         return QDir(t.settingsDirectory()).removeRecursively() &&
                                                t.readOnly(t.configHome());
                                     }},
                      UnwritableCase{"FullFileSystem", [](Unwritable& t) { return t.full(); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace oskeltra
