/*
 * Checks the Linux login item by writing real .desktop files under a temporary config directory,
 * then reading them back as raw text, through status(), and through outside tools. The
 * LoginItemFiles fixture owns that directory and an item pointed at it. Parameterised suites build
 * on it to cover how an existing entry is read, how program paths are quoted, and whether gio and
 * systemd's generator start or skip what was written. Checks that need an outside tool are left
 * out where it is not installed. The last suite lets the item find its directory from HOME and
 * XDG_CONFIG_HOME instead, and puts both variables back afterwards.
 */
#include "platform/linux/XdgAutostartLoginItem.h"

#include "platform/linux/DesktopEntry.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace oskeltra {
namespace {

using Status = LoginItem::Status;

// A file that is missing or cannot be opened gives empty bytes, just as an empty file does, so
// existence has to be checked separately where it matters.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates, so an earlier file is replaced and not appended to. The file is closed on
// return, which matters for the scripts below: Linux refuses to execute a file that is still open
// for writing.
bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Blank lines are dropped, so first() on the result is the first line with text. A missing file
// gives an empty list.
QStringList linesOf(const QString& path) {
    return QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Returns the value still escaped, exactly as the file holds it, so tests can pin the escaping
// itself. Matching at the start of the line keeps "TryExec=" from being taken for "Exec=".
QString execLine(const QString& path) {
    for (const QString& line : linesOf(path))
        if (line.startsWith(QStringLiteral("Exec=")))
            return line.mid(5);
    return {};
}

// Empty when the validator passes or is not installed; its complaints otherwise.
std::optional<QString> validatorComplaints(const QString& path) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // No value means that nothing was checked, while an empty string means that the validator ran
    // and passed. expectValidEntry asserts only when there is a value.
    if (tool.isEmpty())
        return std::nullopt;
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(tool, {path});
    // waitForFinished is also false when the process could not be started, so this message covers
    // that case too.
    if (!validate.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString output = QString::fromUtf8(validate.readAll());
    // The output is searched as well as the exit code, so a reported error counts even with exit
    // code 0. A silent failure becomes "failed", because an empty string would read as a pass.
    if (validate.exitStatus() != QProcess::NormalExit || validate.exitCode() != 0 ||
        output.contains(QStringLiteral("error:")))
        return output.isEmpty() ? QStringLiteral("failed") : output;
    return QString();
}

// Checked only where desktop-file-validate is installed.
void expectValidEntry(const QString& path) {
    const std::optional<QString> complaints = validatorComplaints(path);
    if (complaints) {
        EXPECT_TRUE(complaints->isEmpty()) << complaints->toStdString();
    }
}

// GoogleTest builds a new fixture for each test, so every test begins with an empty config
// directory. The directory must be declared before the item, since members are initialised in that
// order and the item's constructor takes config.path().
class LoginItemFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(config.isValid()); }

    QString autostart() const { return config.filePath(QStringLiteral("autostart")); }
    QString entry() const { return autostart() + QStringLiteral("/oskeltra.desktop"); }

    QTemporaryDir config;
    XdgAutostartLoginItem item{QStringLiteral("/usr/bin/oskeltra"), config.path()};
};

// Follows one entry through its whole life: absent, written, removed, and removed again. The lines
// are compared as raw text, so a change in key spelling or spacing fails here even if status()
// would still accept it.
TEST_F(LoginItemFiles, RegisterWritesAnEnabledEntryAndUnregisterRemovesIt) {
    EXPECT_EQ(item.status(), Status::NotRegistered);
    EXPECT_EQ(item.entryPath(), entry());

    ASSERT_TRUE(item.registerItem());

    const QStringList lines = linesOf(entry());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("[Desktop Entry]"));
    for (const char* expected :
         {"Type=Application", "Name=Oskeltra", "Exec=/usr/bin/oskeltra",
          "TryExec=/usr/bin/oskeltra", "Icon=oskeltra", "Terminal=false", "StartupNotify=false",
          "X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-Delay=5"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_FALSE(lines.contains(QStringLiteral("Hidden=true")));
    EXPECT_EQ(item.status(), Status::Enabled);
    expectValidEntry(entry());

    ASSERT_TRUE(item.unregisterItem());
    EXPECT_FALSE(QFileInfo::exists(entry()));
    EXPECT_EQ(item.status(), Status::NotRegistered);
    EXPECT_TRUE(item.unregisterItem()) << "already absent is success";
}

// Neither "home" nor "home/.config" exists yet, so registering has to create three levels,
// counting "autostart". Each one is checked, because a parent left open to others would not show
// in the mode of the innermost directory.
TEST_F(LoginItemFiles, RegisterCreatesMissingDirectoriesPrivateToTheUser) {
    const QString configHome = config.filePath(QStringLiteral("home/.config"));
    XdgAutostartLoginItem fresh(QStringLiteral("/usr/bin/oskeltra"), configHome);

    ASSERT_TRUE(fresh.registerItem());

    EXPECT_EQ(fresh.status(), Status::Enabled);
    for (const QString& directory : {config.filePath(QStringLiteral("home")), configHome,
                                     configHome + QStringLiteral("/autostart")}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(directory).constData(), &info), 0);
        // The mask drops the file type bits and leaves the permission bits, which must be exactly
        // rwx for the owner and nothing for group or others.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << directory.toStdString();
    }
}

// The entry is switched off in both ways, by Hidden and by the GNOME key. The status is asserted
// before registering so that the later Enabled can be credited to registerItem().
TEST_F(LoginItemFiles, RegisterTurnsAnEntryTheUserDisabledBackOn) {
    ASSERT_TRUE(QDir().mkpath(autostart()));
    ASSERT_TRUE(writeAll(entry(), "[Desktop Entry]\nType=Application\nExec=/usr/bin/oskeltra\n"
                                  "Hidden=true\nX-GNOME-Autostart-enabled=false\n"));
    ASSERT_EQ(item.status(), Status::NotRegistered);

    ASSERT_TRUE(item.registerItem());

    EXPECT_EQ(item.status(), Status::Enabled);
    EXPECT_FALSE(linesOf(entry()).contains(QStringLiteral("Hidden=true")));
}

// A regular file sits where the directory should be, so no entry can exist below it. Registering
// must fail without replacing that file, hence the check of its bytes, while unregistering
// succeeds because there is nothing to remove.
TEST_F(LoginItemFiles, RegisterFailsWhereAFileBlocksTheAutostartDirectory) {
    ASSERT_TRUE(writeAll(autostart(), "not a directory"));

    EXPECT_FALSE(item.registerItem());

    EXPECT_EQ(item.status(), Status::NotRegistered);
    EXPECT_EQ(readAll(autostart()), QByteArray("not a directory"));
    EXPECT_TRUE(item.unregisterItem()) << "nothing of ours is there";
}

// The same obstacle one level higher: the config directory itself is a file, so "autostart" cannot
// be created inside it.
TEST_F(LoginItemFiles, RegisterFailsWhereAFileBlocksTheConfigDirectory) {
    const QString blocked = config.filePath(QStringLiteral("config"));
    ASSERT_TRUE(writeAll(blocked, "x"));
    XdgAutostartLoginItem under(QStringLiteral("/usr/bin/oskeltra"), blocked);

    EXPECT_FALSE(under.registerItem());
    EXPECT_EQ(under.status(), Status::NotRegistered);
}

// The inner directory keeps the entry's place from being empty, so removing it as an empty
// directory would fail as well. A directory is not a readable entry, so the status stays
// NotRegistered throughout.
TEST_F(LoginItemFiles, UnregisterFailsWhenTheEntryCannotBeRemoved) {
    // A directory in our entry's place: unlink refuses it even for root.
    ASSERT_TRUE(QDir().mkpath(entry() + QStringLiteral("/inside")));

    EXPECT_FALSE(item.unregisterItem());
    EXPECT_EQ(item.status(), Status::NotRegistered);
    EXPECT_FALSE(item.registerItem()) << "cannot replace a directory";
}

// The name becomes the last part of the test's name, so it must be unique within its suite and
// hold only letters, digits and underscores. The text is written up to its terminating zero byte.
struct EntryCase {
    const char* name;
    const char* text;
    Status status;
};

class EntryStatus : public LoginItemFiles, public ::testing::WithParamInterface<EntryCase> {};

// Nothing is registered here: the text goes straight to the file and status() has to judge it as
// found, including forms that registerItem() would not write.
TEST_P(EntryStatus, ReadsAsTheDesktopsWould) {
    ASSERT_TRUE(QDir().mkpath(autostart()));
    ASSERT_TRUE(writeAll(entry(), QByteArray(GetParam().text)));
    EXPECT_EQ(item.status(), GetParam().status);
}

constexpr const char* plain = "[Desktop Entry]\nType=Application\nExec=/usr/bin/oskeltra\n";

// NotRegistered has two sources here. An entry can be switched off by Hidden or the GNOME key, or
// the text can be refused as a whole, for instance when another group comes first or a line is not
// a key; a good Exec line does not rescue the latter. Hidden counts in the [Desktop Entry] group
// and without a locale suffix, so Hidden[zh_CN]=true leaves the entry Enabled.
INSTANTIATE_TEST_SUITE_P(
    Entries, EntryStatus,
    ::testing::Values(
        EntryCase{"Plain", plain, Status::Enabled},
        EntryCase{"HiddenTrue", "[Desktop Entry]\nExec=x\nHidden=true\n", Status::NotRegistered},
        EntryCase{"HiddenTrueWithSpaces", "[Desktop Entry]\nExec=x\nHidden = true \n",
                  Status::NotRegistered},
        EntryCase{"HiddenOne", "[Desktop Entry]\nExec=x\nHidden=1\n", Status::NotRegistered},
        EntryCase{"HiddenFalse", "[Desktop Entry]\nExec=x\nHidden=false\n", Status::Enabled},
        EntryCase{"GnomeDisabled", "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n",
                  Status::NotRegistered},
        EntryCase{"GnomeEnabled", "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=true\n",
                  Status::Enabled},
        EntryCase{"LastValueWins", "[Desktop Entry]\nHidden=false\nHidden=true\n",
                  Status::NotRegistered},
        EntryCase{"HiddenInAnotherGroup",
                  "[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", Status::Enabled},
        EntryCase{"CommentsAndBlankLines",
                  "# made by hand\n\n[Desktop Entry]\n# Hidden=true\nExec=x\n\n", Status::Enabled},
        EntryCase{"CarriageReturns", "[Desktop Entry]\r\nExec=x\r\nHidden=true\r\n",
                  Status::NotRegistered},
        EntryCase{"LocalisedKeysAreOtherKeys", "[Desktop Entry]\nExec=x\nHidden[zh_CN]=true\n",
                  Status::Enabled},
        EntryCase{"Empty", "", Status::NotRegistered},
        EntryCase{"OnlyComments", "# nothing\n", Status::NotRegistered},
        EntryCase{"FirstGroupIsAnother", "[Desktop Action x]\nExec=x\n[Desktop Entry]\nExec=x\n",
                  Status::NotRegistered},
        EntryCase{"KeyBeforeAnyGroup", "Exec=x\n[Desktop Entry]\nExec=x\n", Status::NotRegistered},
        EntryCase{"LineThatIsNotAKey", "[Desktop Entry]\nExec=x\nthis is not a key\n",
                  Status::NotRegistered},
        EntryCase{"UnclosedGroup", "[Desktop Entry\nExec=x\n", Status::NotRegistered},
        EntryCase{"NotUtf8", "[Desktop Entry]\nName=\xff\xfe\nExec=x\n", Status::NotRegistered}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExecCase {
    const char* name;
    const char* program;
    const char* exec; // as the file holds it
};

class ExecQuoting : public LoginItemFiles, public ::testing::WithParamInterface<ExecCase> {};

// Exec is compared in its raw, escaped form, while TryExec goes through the parser and must come
// back as the original path. Together they show that the two keys are escaped by different rules.
TEST_P(ExecQuoting, WritesAValidExecValue) {
    XdgAutostartLoginItem quoted(QString::fromUtf8(GetParam().program), config.path());
    ASSERT_TRUE(quoted.registerItem());

    EXPECT_EQ(execLine(entry()), QString::fromUtf8(GetParam().exec));
    // TryExec names the same file, as a plain string value: no quoting, no "%%".
    const std::optional<DesktopEntry> parsed = DesktopEntry::parse(readAll(entry()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value(QStringLiteral("TryExec")), QString::fromUtf8(GetParam().program));
    EXPECT_EQ(quoted.status(), Status::Enabled);
    expectValidEntry(entry());
}

// Two layers of escaping apply, quoting first and string escaping second. For a\b, quoting doubles
// the backslash to two, and string escaping doubles each again, giving four; $HOME becomes \$HOME
// and then \\$HOME. A newline needs only the second layer and ends up as a backslash and an n. A
// path with "%" is passed as $0 to a small shell command that executes it, with the sign itself
// written as "%%".
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecQuoting,
    ::testing::Values(
        ExecCase{"Plain", "/usr/bin/oskeltra", "/usr/bin/oskeltra"},
        ExecCase{"Chinese", "/home/me/应用/oskeltra", "/home/me/应用/oskeltra"},
        ExecCase{"Space", "/opt/My Apps/oskeltra", R"("/opt/My Apps/oskeltra")"},
        ExecCase{"Dollar", "/home/me/$HOME/oskeltra", R"("/home/me/\\$HOME/oskeltra")"},
        ExecCase{"Backslash", R"(/home/me/a\b/oskeltra)", R"("/home/me/a\\\\b/oskeltra")"},
        ExecCase{"DoubleQuote", R"(/home/me/a"b/oskeltra)", R"("/home/me/a\\"b/oskeltra")"},
        ExecCase{"Backtick", "/home/me/a`b/oskeltra", R"("/home/me/a\\`b/oskeltra")"},
        ExecCase{"Apostrophe", "/home/me/it's/oskeltra", R"("/home/me/it's/oskeltra")"},
        ExecCase{"Tilde", "/home/me/~old/oskeltra", R"("/home/me/~old/oskeltra")"},
        ExecCase{"ShellCharacters", "/opt/a;b&c|d<e>f*g?h#i(j)/oskeltra",
                 R"("/opt/a;b&c|d<e>f*g?h#i(j)/oskeltra")"},
        ExecCase{"Newline", "/opt/a\nb/oskeltra", R"("/opt/a\nb/oskeltra")"},
        ExecCase{"Tab", "/opt/a\tb/oskeltra", R"("/opt/a\tb/oskeltra")"},
        ExecCase{"Percent", "/opt/100%/oskeltra",
                 R"(/bin/sh -c "exec \\"\\$0\\"" /opt/100%%/oskeltra)"},
        ExecCase{"SpacePercentDollarChinese", "/home/me/照片 应用/100% $x/oskeltra",
                 R"(/bin/sh -c "exec \\"\\$0\\"" "/home/me/照片 应用/100%% \\$x/oskeltra")"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a GLib-based desktop makes of the entry: `gio launch` runs its Exec the way the
// session's autostart does, and the program records the path it was started as.
struct LaunchCase {
    const char* name;
    const char* program; // inside the temporary directory
};

class ExecLaunch : public LoginItemFiles, public ::testing::WithParamInterface<LaunchCase> {};

// The script writes its own $0 to the marker file, so the marker equals the program path only if
// the path survived quoting, gio's parsing and, for "%", the extra shell. printf '%s' adds no
// newline, which lets the bytes be compared directly.
TEST_P(ExecLaunch, StartsTheProgramAtItsPath) {
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        GTEST_SKIP() << "gio is not installed";
    const QString program = config.filePath(QString::fromUtf8(GetParam().program));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(program).path()));
    ASSERT_TRUE(writeAll(program, "#!/bin/sh\nprintf '%s' \"$0\" > \"$OSKELTRA_MARKER\"\n"));
    // Without the execute bit the script could not be started, and TryExec would not count the
    // program as present.
    ASSERT_TRUE(
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    XdgAutostartLoginItem launched(program, config.path());
    ASSERT_TRUE(launched.registerItem());

    const QString marker = config.filePath(QStringLiteral("marker"));
    QProcess launch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script learns where to write from this variable, which it inherits through gio. Passing
    // the marker as an argument would change the Exec line under test.
    environment.insert(QStringLiteral("OSKELTRA_MARKER"), marker);
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    launch.setProcessEnvironment(environment);
    launch.setProcessChannelMode(QProcess::MergedChannels);
    launch.start(gio, {QStringLiteral("launch"), entry()});
    ASSERT_TRUE(launch.waitForFinished(30000));
    // A zero exit code says that gio accepted and launched the entry, not that the program has
    // run; the marker shows that.
    EXPECT_EQ(launch.exitCode(), 0) << launch.readAll().toStdString();

    // The program runs detached from gio; give it a generous while to write.
    const QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(marker) && !deadline.hasExpired())
        QThread::msleep(20);
    // The shell creates the marker before printf fills it, so its existence does not mean the text
    // is there yet. This pause gives the write time to land. If the deadline passed without a
    // marker, the comparison below fails against an empty string.
    QThread::msleep(50);
    EXPECT_EQ(QString::fromUtf8(readAll(marker)), program);
}

// The third path is q"b\t` on disk: a backslash followed by the letter t, not a tab. In "run me"
// the file name has a space as well as its directory.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecLaunch,
    ::testing::Values(LaunchCase{"Plain", "plain/oskeltra"},
                      LaunchCase{"SpacePercentDollarChinese", "照片 应用/100% $x/run me"},
                      LaunchCase{"QuoteBackslashBacktick", "q\"b\\t`/oskeltra"},
                      LaunchCase{"ShellCharacters", "a=b;c&d|e/it's/oskeltra"},
                      LaunchCase{"Percent", "100%/oskeltra"}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the program is removed, what a session starts at login skips the entry: systemd's
// autostart generator makes no unit of it, and GLib (GNOME's session) will not launch it.
// A path with "%" runs through /bin/sh, which stays installed: only TryExec tells.
class RemovedProgram : public LoginItemFiles, public ::testing::WithParamInterface<LaunchCase> {
protected:
    // Returns the first of the two places that holds an executable generator. An empty string
    // means neither does, and the test then leaves out its systemd half.
    static QString generator() {
        for (const char* path : {"/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator",
                                 "/lib/systemd/user-generators/systemd-xdg-autostart-generator"})
            if (QFileInfo(QString::fromUtf8(path)).isExecutable())
                return QString::fromUtf8(path);
        return {};
    }

    // The units the generator makes of our entry alone; nullopt when it failed.
    std::optional<QStringList> generatedUnits(const QString& tool) {
        const QString out = config.filePath(QStringLiteral("units"));
        // The test calls this before and after deleting the program, so units from the first call
        // must go or they would be counted in the second.
        QDir(out).removeRecursively();
        if (!QDir().mkpath(out) || !QDir().mkpath(config.filePath(QStringLiteral("no-dirs"))))
            return std::nullopt;
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The generator looks in "autostart" below this directory, which is where the item wrote
        // its entry. XDG_CONFIG_DIRS points at an empty directory so that the machine's own
        // autostart entries stay out of the result.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"),
                           config.filePath(QStringLiteral("no-dirs")));
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        // A systemd generator takes three output directories, for normal, early and late units.
        // Giving the same one three times puts whatever it writes in a single place to list.
        run.start(tool, {out, out, out});
        if (!run.waitForFinished(30000) || run.exitStatus() != QProcess::NormalExit ||
            run.exitCode() != 0) {
            ADD_FAILURE() << run.readAll().toStdString();
            return std::nullopt;
        }
        // The unit name is built around the entry's name with additions of systemd's own, so it is
        // matched by a fragment and not in full.
        return QDir(out).entryList({QStringLiteral("*oskeltra*.service")}, QDir::Files);
    }

    // Whether `gio launch` accepts the entry; nullopt without gio.
    std::optional<bool> gioLaunches() {
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (gio.isEmpty())
            return std::nullopt;
        QProcess launch;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        launch.setProcessEnvironment(environment);
        launch.setProcessChannelMode(QProcess::MergedChannels);
        launch.start(gio, {QStringLiteral("launch"), entry()});
        // A gio that cannot be started or does not finish also gives no value, so the caller draws
        // no conclusion from it.
        if (!launch.waitForFinished(30000))
            return std::nullopt;
        return launch.exitStatus() == QProcess::NormalExit && launch.exitCode() == 0;
    }
};

// The entry is registered while the program exists and is never touched again. Deleting the
// program is the sole change between the two looks, so a different outcome must come from the
// program being gone.
TEST_P(RemovedProgram, LeavesNothingForTheSessionToStart) {
    const QString tool = generator();
    const QString program = config.filePath(QString::fromUtf8(GetParam().program));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(program).path()));
    ASSERT_TRUE(writeAll(program, "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    XdgAutostartLoginItem launched(program, config.path());
    ASSERT_TRUE(launched.registerItem());

    // This is the control for the check after the removal: had the generator never taken the
    // entry, an empty list later would prove nothing.
    if (!tool.isEmpty()) {
        const std::optional<QStringList> before = generatedUnits(tool);
        ASSERT_TRUE(before);
        EXPECT_EQ(before->size(), 1) << "the generator takes the entry while the program is there";
    }
    ASSERT_TRUE(QFile::remove(program));

    if (!tool.isEmpty()) {
        const std::optional<QStringList> after = generatedUnits(tool);
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->isEmpty()) << after->join(QLatin1Char(' ')).toStdString();
    }
    const std::optional<bool> launches = gioLaunches();
    if (launches) {
        EXPECT_FALSE(*launches) << "gio launched an entry whose program is gone";
    }
    // The skip comes last because either tool alone is enough for a meaningful result. It is
    // reported only when neither half could check anything.
    if (tool.isEmpty() && !launches)
        GTEST_SKIP() << "neither systemd's autostart generator nor gio is installed";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RemovedProgram,
    ::testing::Values(LaunchCase{"Plain", "plain/oskeltra"}, LaunchCase{"Percent", "100%/oskeltra"},
                      LaunchCase{"SpacePercentDollarChinese", "照片 应用/100% $x/run me"}),
    [](const auto& info) { return std::string(info.param.name); });

// The environment belongs to the whole process, so changes made here would leak into later tests.
// SetUp saves both variables before changing HOME, and TearDown puts them back.
class ConfigHome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        savedHome = qgetenv("HOME");
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        // qgetenv gives empty bytes both for an unset variable and for one set to nothing. This
        // flag tells them apart, so that TearDown unsets the variable when it was not there
        // before.
        hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
    }
    void TearDown() override {
        qputenv("HOME", savedHome);
        if (hadConfig)
            qputenv("XDG_CONFIG_HOME", savedConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    QTemporaryDir home;
    QByteArray savedHome;
    QByteArray savedConfig;
    bool hadConfig = false;
};

// An unset, an empty and a relative value all lead to .config below HOME; an absolute path is used
// as it stands. The path is checked as reported and by where the file really appears.
TEST_F(ConfigHome, FollowsXdgConfigHomeOnlyWhenItIsAnAbsolutePath) {
    const QString fallback = home.path() + QStringLiteral("/.config/autostart/oskeltra.desktop");
    const QString custom = home.path() + QStringLiteral("/elsewhere");
    struct Case {
        // No value means the variable is unset, while an empty string means it is set to nothing.
        std::optional<QString> value;
        QString path;
    };
    for (const Case& c : {Case{std::nullopt, fallback}, Case{QString(), fallback},
                          Case{QStringLiteral("relative/config"), fallback},
                          Case{custom, custom + QStringLiteral("/autostart/oskeltra.desktop")}}) {
        if (c.value)
            qputenv("XDG_CONFIG_HOME", c.value->toUtf8());
        else
            qunsetenv("XDG_CONFIG_HOME");
        // The item is built after the variable has been changed, and without a config directory,
        // so it has to take its path from the environment of this case.
        XdgAutostartLoginItem item(QStringLiteral("/usr/bin/oskeltra"));
        EXPECT_EQ(item.entryPath(), c.path)
            << c.value.value_or(QStringLiteral("<unset>")).toStdString();
        ASSERT_TRUE(item.registerItem());
        EXPECT_TRUE(QFileInfo::exists(c.path));
        EXPECT_EQ(item.status(), LoginItem::Status::Enabled);
        // Three cases share the fallback path. Removing the entry each time keeps the existence
        // check of the next case from passing on a leftover file.
        ASSERT_TRUE(item.unregisterItem());
    }
}

} // namespace
} // namespace oskeltra
