/*
 * Checks LinuxSystemInfo against the running process and against files made for the purpose. Its
 * constructor takes the paths of the machine-info file and of the executable, which lets tests
 * substitute both. TemporaryDirectory supplies the scratch tree, with its own path already
 * resolved so that results compare as plain strings. hostName and canonicalPath work out expected
 * values independently of the class under test.
 */
#include "platform/linux/LinuxSystemInfo.h"

#include <array>
#include <climits>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <set>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oskeltra {
namespace {

namespace fs = std::filesystem;

// With a null buffer realpath allocates the result, which must be freed here; free accepts the
// null of a failed call. A path that does not exist gives an empty string.
std::string canonicalPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    std::string result = resolved ? resolved : "";
    std::free(resolved);
    return result;
}

std::optional<std::string> hostName() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    // One byte less than the zero-filled array is offered, so the last byte stays zero and the
    // text ends even if gethostname filled its whole space. An empty name counts as none.
    if (::gethostname(name.data(), name.size() - 1) != 0 || name.front() == '\0') {
        return std::nullopt;
    }
    return std::string(name.data());
}

class TemporaryDirectory {
public:
    TemporaryDirectory() {
        // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X
        // characters.
        char pattern[] = "/tmp/oskeltra-posix-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            // Resolved because /tmp may itself be a link, while the resource directory is expected
            // as a real path. If mkdtemp fails, `path` stays empty.
            path = canonicalPath(pattern);
        }
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        // The overload with an error code does not throw on a failed removal, as a destructor must
        // not. Links are removed themselves, not what they point to.
        fs::remove_all(path, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    // `name` may contain folders, as in prefix/bin/app; they are created first. The unnamed stream
    // closes at the end of its statement, so the content is written before the path is returned.
    std::string write(const std::string& name, const std::string& content) const {
        std::string file = path + "/" + name;
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    std::string path;
};

TEST(LinuxSystemInfo, RandomUuidsAreCanonicalVersion4InUpperCase) {
    LinuxSystemInfo system;
    // The third group starts with the version, 4. The fourth starts with 8, 9, A or B, the digits
    // whose top two bits are 10.
    const std::regex canonical(
        "^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    std::set<char> variants;
    for (int i = 0; i < 20000; ++i) {
        const auto uuid = system.randomUuid();
        ASSERT_TRUE(std::regex_match(uuid, canonical)) << uuid;
        // Index 19 is the first digit of the fourth group: 8 + 1 + 4 + 1 + 4 + 1 characters come
        // before it.
        variants.insert(uuid[19]);
        seen.insert(uuid);
    }
    // A set drops duplicates, so a full count means that no UUID came twice.
    EXPECT_EQ(seen.size(), 20000u);
    // All four variant digits occur: the random bits around the fixed ones are kept.
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'A', 'B'}));
}

struct MachineInfoCase {
    std::string name;
    std::optional<std::string> content; // nullopt: no file at all
    std::optional<std::string> pretty;  // nullopt: the host name is expected
};

// Names the case in failure messages, where GoogleTest would otherwise dump the bytes of the
// struct.
void PrintTo(const MachineInfoCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceName : public ::testing::TestWithParam<MachineInfoCase> {};

TEST_P(DeviceName, ComesFromThePrettyHostnameElseTheHostName) {
    TemporaryDirectory dir;
    // The path is passed on even when nothing is written, so NoFile meets a missing file while
    // Empty meets a present one without a value.
    const std::string path = GetParam().content ? dir.write("machine-info", *GetParam().content)
                                                : dir.path + "/machine-info";
    LinuxSystemInfo system(path);
    // hostName() can be nullopt too; the device name must then be missing as well.
    const auto expected = GetParam().pretty ? GetParam().pretty : hostName();
    EXPECT_EQ(system.deviceName(), expected);
}

// The texts carry C++ escapes on top of the file's own. In EscapesInDoubleQuotes the file has a
// backslash before the inner quotes, a backslash, the dollar sign and an n: it is dropped before
// the first three and kept before the n. Unquoted values lose trailing blanks but keep inner ones,
// and an unterminated quote voids the value. The names become test names, so they must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, DeviceName,
    ::testing::Values(
        MachineInfoCase{"DoubleQuotedWithApostrophe", "PRETTY_HOSTNAME=\"Anna's Laptop\"\n",
                        "Anna's Laptop"},
        MachineInfoCase{"SingleQuoted", "PRETTY_HOSTNAME='Anna \"Work\" Laptop'\n",
                        "Anna \"Work\" Laptop"},
        MachineInfoCase{"Unquoted", "PRETTY_HOSTNAME=Annas-Laptop\n", "Annas-Laptop"},
        MachineInfoCase{"UnquotedWithTrailingBlanks", "PRETTY_HOSTNAME=Anna Laptop  \t\n",
                        "Anna Laptop"},
        MachineInfoCase{"EscapedBlank", "PRETTY_HOSTNAME=Anna\\ Laptop\n", "Anna Laptop"},
        MachineInfoCase{"EscapesInDoubleQuotes",
                        "PRETTY_HOSTNAME=\"Say \\\"hi\\\" \\\\ \\$HOME \\n\"\n",
                        "Say \"hi\" \\ $HOME \\n"},
        MachineInfoCase{"AmongOtherKeysAndComments",
                        "# set by hostnamectl\nICON_NAME=computer-laptop\n"
                        "PRETTY_HOSTNAME=\"王的 电脑\"\nCHASSIS=laptop\n",
                        "王的 电脑"},
        MachineInfoCase{"BlanksAroundTheEqualsSign", "  PRETTY_HOSTNAME = \"Spaced\"\n", "Spaced"},
        MachineInfoCase{"NoFinalLineFeed", "PRETTY_HOSTNAME=Last", "Last"},
        MachineInfoCase{"LaterAssignmentWins", "PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n",
                        "Second"},
        MachineInfoCase{"Absent", "ICON_NAME=computer\nCHASSIS=desktop\n", std::nullopt},
        MachineInfoCase{"Empty", "PRETTY_HOSTNAME=\n", std::nullopt},
        MachineInfoCase{"EmptyQuotes", "PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        MachineInfoCase{"CommentedOut", "#PRETTY_HOSTNAME=\"Hidden\"\n", std::nullopt},
        MachineInfoCase{"LongerKey", "PRETTY_HOSTNAME_OLD=Old\n", std::nullopt},
        MachineInfoCase{"UnterminatedQuote", "PRETTY_HOSTNAME=\"Broken\n", std::nullopt},
        MachineInfoCase{"NoFile", std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(LinuxSystemInfo, ResourceDirectoryOfThisTestBinary) {
    LinuxSystemInfo system;
    const std::string expected = canonicalPath(OSKELTRA_TEST_LIBEXEC_DIR);
    // Empty means that the folder named by the build does not exist, which is better reported here
    // than as a mismatch below.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(system.resourceDirectory(), expected);
}

TEST(LinuxSystemInfo, ResourceDirectoryFollowsTheRealPathOfTheExecutable) {
    TemporaryDirectory dir;
    const std::string program = dir.write("prefix/bin/app", "");
    fs::create_directories(dir.path + "/prefix/libexec/oskeltra");
    fs::create_directories(dir.path + "/elsewhere/bin");
    fs::create_symlink(program, dir.path + "/elsewhere/bin/app");
    fs::create_directory_symlink(dir.path + "/prefix", dir.path + "/linked");
    const std::string expected = dir.path + "/prefix/libexec/oskeltra";

    // The program directly, a link to the file, a linked parent folder, and a path with dot
    // segments. Links must be resolved before going up from bin: taken literally,
    // elsewhere/bin/app would lead to elsewhere/libexec, which does not exist.
    for (const std::string& executable :
         {program, dir.path + "/elsewhere/bin/app", dir.path + "/linked/bin/app",
          dir.path + "/prefix/bin/../bin/./app"}) {
        EXPECT_EQ(LinuxSystemInfo("/nonexistent", executable).resourceDirectory(), expected)
            << executable;
    }
}

TEST(LinuxSystemInfo, NoResourceDirectoryWithoutLibexec) {
    TemporaryDirectory dir;
    const std::string program = dir.write("prefix/bin/app", "");
    EXPECT_EQ(LinuxSystemInfo("/nonexistent", program).resourceDirectory(), std::nullopt);
    // Creates prefix/libexec and puts a plain file at the expected name, so finding something
    // there is not enough.
    dir.write("prefix/libexec/oskeltra", "a file, not a directory");
    EXPECT_EQ(LinuxSystemInfo("/nonexistent", program).resourceDirectory(), std::nullopt);
    EXPECT_EQ(LinuxSystemInfo("/nonexistent", dir.path + "/missing").resourceDirectory(),
              std::nullopt);
}

TEST(LinuxSystemInfo, FileExistsAndIsDirectory) {
    TemporaryDirectory dir;
    const std::string file = dir.write("bootstrap.json", "{}");
    fs::create_directory(dir.path + "/folder");
    fs::create_symlink(dir.path + "/gone", dir.path + "/dangling");
    fs::create_directory_symlink(dir.path + "/folder", dir.path + "/folder-link");

    struct Case {
        std::string path;
        bool exists;
        bool directory;
    };
    // Existence is asked of the entry itself, being a directory of what it leads to. Hence the
    // dangling link exists but is no directory, and folder-link is both. An empty path is neither.
    const Case cases[] = {
        {file, true, false},
        {dir.path + "/folder", true, true},
        {dir.path + "/dangling", true, false}, // something is there, though it leads nowhere
        {dir.path + "/folder-link", true, true},
        {dir.path + "/missing", false, false},
        {"", false, false},
    };
    LinuxSystemInfo system;
    for (const auto& c : cases) {
        EXPECT_EQ(system.fileExists(c.path), c.exists) << c.path;
        EXPECT_EQ(system.isDirectory(c.path), c.directory) << c.path;
    }
}

TEST(LinuxSystemInfo, EnvironmentIsOursWithEachNameOnce) {
    // The value holds an equals sign, so an entry must be split at its first one to give back "a=b
    // c". The second variable checks that a name with an empty value is not dropped.
    ASSERT_EQ(::setenv("OSKELTRA_POSIX_TEST_VALUE", "a=b c", 1), 0);
    ASSERT_EQ(::setenv("OSKELTRA_POSIX_TEST_EMPTY", "", 1), 0);
    const auto environment = LinuxSystemInfo().environment();
    std::set<std::string> names;
    for (const auto& [name, value] : environment) {
        // insert reports false in `second` when the name was there before.
        EXPECT_TRUE(names.insert(name).second) << name;
        const char* ours = ::getenv(name.c_str());
        // Fatal, because comparing a std::string with a null pointer in the next check would be
        // undefined.
        ASSERT_NE(ours, nullptr) << name;
        EXPECT_EQ(value, ours) << name;
    }
    EXPECT_TRUE(names.count("OSKELTRA_POSIX_TEST_VALUE"));
    EXPECT_TRUE(names.count("OSKELTRA_POSIX_TEST_EMPTY"));
    ::unsetenv("OSKELTRA_POSIX_TEST_VALUE");
    ::unsetenv("OSKELTRA_POSIX_TEST_EMPTY");
}

TEST(LinuxSystemInfo, ProcessIdentifierIsOurs) {
    EXPECT_EQ(LinuxSystemInfo().processIdentifier(), ::getpid());
}

} // namespace
} // namespace oskeltra
