// The built program as an assistive tool sees it: a real X server, a private session bus,
// the real AT-SPI bus and registry it activates, and a pyatspi client.

#include "tests/app/AppProcess.h"
#include "tests/app/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

namespace oskeltra {
namespace atspitest {

using namespace std::chrono_literals;

// A fixed path: distribution packages install pyatspi for the system's interpreter, which another
// python3 earlier on PATH might not see.
constexpr const char* python = "/usr/bin/python3";
// Checked for but not started here; the accessibility bus is brought up through the session bus.
constexpr const char* busLauncher = "/usr/libexec/at-spi-bus-launcher";

// The assistive tool's side. Each argument is a step, done in order; every line it prints
// is "TAG|role|name|description" or a bare marker. Exit 77: no pyatspi here.
constexpr const char* client = R"PY(
import sys, time
try:
    import pyatspi
except ImportError:
    sys.exit(77)

def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)

def wait_for(find, limit=20):
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            found = find()
            if found is not None:
                return found
        except Exception:
            pass
        time.sleep(0.1)
    return None

def application():
    desktop = pyatspi.Registry.getDesktop(0)
    return next((a for a in desktop if a is not None and a.name == "Oskeltra"), None)

def node(role, name):
    def find():
        return next((n for n in walk(application())
                     if n.getRoleName() == role and n.name == name), None)
    return find

def say(tag, n):
    print("%s|%s|%s|%s" % (tag, n.getRoleName(), n.name, n.description))
    sys.stdout.flush()

def act(n, *wanted):
    action = n.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    action.doAction(next(i for i, name in enumerate(names) if name in wanted))

def focused():
    return next((n for n in walk(application())
                 if n.getState().contains(pyatspi.STATE_FOCUSED)
                 and n.getRoleName() not in ("frame", "dialog", "alert")), None)

def key(n):
    return (n.getRoleName(), n.name)

def tab():
    pyatspi.Registry.generateKeyboardEvent(0xff09, None, pyatspi.KEY_SYM)

def tab_round():
    # A window whose first control was not there yet when it opened has no focus until Tab.
    first = wait_for(focused, 2)
    if first is None:
        tab()
        first = wait_for(focused, 5)
    if first is None:
        print("TAB-NOFOCUS")
        return
    at = first
    for _ in range(12):
        say("TAB", at)
        before = key(at)
        tab()
        at = wait_for(lambda: (lambda f: f if f is not None and key(f) != before else None)(focused()), 5)
        if at is None:
            print("TAB-STUCK")
            return
        if key(at) == key(first):
            print("TAB-ROUND")
            return

def tree():
    wait_for(lambda: next((n for n in walk(application()) if n.getRoleName() == "check box"), None))
    for n in walk(application()):
        states = n.getState()
        print("%s|%s|%s" % (n.getRoleName(), n.name,
              ",".join(s for s, v in (("showing", pyatspi.STATE_SHOWING),
                                       ("checked", pyatspi.STATE_CHECKED)) if states.contains(v))))

def toggle():
    box = wait_for(lambda: next((n for n in walk(application()) if n.getRoleName() == "check box"), None))
    action = box.queryAction()
    print("ACTIONS|" + ",".join(action.getName(i) for i in range(action.nActions)))
    act(box, "toggle")
    print("TOGGLED")

def folder():
    act(wait_for(node("push button", "Choose Where to Store Photos")), "press")
    panel = wait_for(lambda: next((n for n in walk(application())
                                   if n.getRoleName() == "dialog"), None))
    say("PANEL", panel)
    act(wait_for(lambda: next((n for n in walk(panel) if n.getRoleName() == "push button"
                               and n.name == "Cancel"), None)), "press")
    print("PANEL-CLOSED" if wait_for(lambda: None if any(n.getRoleName() == "dialog"
          for n in walk(application())) else True) else "PANEL-STILL-OPEN")

def invite():
    act(wait_for(node("push button", "Enter Trial Invite")), "press")
    dialog = wait_for(lambda: next((n for n in walk(application())
                                    if n.getRoleName() == "dialog"), None))
    say("DIALOG", dialog)
    field = next(n for n in walk(dialog) if n.getRoleName() == "password text")
    say("FIELD", field)
    field.queryEditableText().setTextContents("too-short")
    act(next(n for n in walk(dialog) if n.getRoleName() == "push button" and n.name == "Connect"),
        "press")
    reason = wait_for(lambda: next((n for n in walk(dialog) if n.getRoleName() == "label"
                                    and n.name.startswith("Paste")), None))
    if reason is not None:
        say("REASON", reason)
        say("FIELD", field)
        print("TYPED|%d" % field.queryText().characterCount)
    act(next(n for n in walk(dialog) if n.getRoleName() == "push button" and n.name == "Cancel"),
        "press")
    print("DIALOG-CLOSED" if wait_for(lambda: None if any(n.getRoleName() == "dialog"
          for n in walk(application())) else True) else "DIALOG-STILL-OPEN")

TOGGLER = """
import pyatspi
def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)
app = next(a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "Oskeltra")
box = next(n for n in walk(app) if n.getRoleName() == "check box")
action = box.queryAction()
try:
    action.doAction(next(i for i in range(action.nActions) if action.getName(i).lower() == "toggle"))
except Exception:
    pass
"""

def alert():
    # The toggle answers only once the alert it opens is closed: pressed from a tool of its own.
    import subprocess
    toggler = subprocess.Popen([sys.executable, "-c", TOGGLER])
    box = wait_for(lambda: next((n for n in walk(application()) if n.getRoleName() == "alert"), None))
    say("ALERT", box)
    act(next(n for n in walk(box) if n.getRoleName() == "push button"), "press")
    print("ALERT-CLOSED" if wait_for(lambda: None if any(n.getRoleName() == "alert"
          for n in walk(application())) else True) else "ALERT-STILL-OPEN")
    toggler.wait(30)

if wait_for(application) is None:
    print("NO-APP")
    sys.exit(2)
steps = {"tree": tree, "toggle": toggle, "tab": tab_round, "folder": folder, "invite": invite,
         "alert": alert}
for step in sys.argv[1:]:
    steps[step]()
    sys.stdout.flush()
)PY";

// Builds the desktop around each test in order of need: X server, then session bus, then the
// program, started by the test itself. `runTool` drives the program from outside through the same
// display and bus, so a test judges by the lines that come back and the files the program leaves.
// The program runs either as `program` or, from a folder of its own, as `remote`.
class AtSpi : public ::testing::Test {
protected:
    // A missing tool skips the test while a sandbox fault fails it. Either way GoogleTest still
    // calls `TearDown`, which can thus meet processes that were never started.
    void SetUp() override {
        for (const char* tool : {"Xvfb", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        if (!QFileInfo::exists(QString::fromLatin1(busLauncher)) ||
            !QFileInfo::exists(QString::fromLatin1(python)))
            GTEST_SKIP() << "at-spi2-core or python3 is not installed";
        ASSERT_TRUE(sandbox.valid());
        // Needed before anything is started: the buses and the program can leave processes whose
        // parent ends first, and `reapAllChildren` finds those only as children of this one.
        ASSERT_TRUE(adoptOrphans());

        xserver.setProgram(QStringLiteral("Xvfb"));
        // -noreset: the server otherwise resets each time its last client leaves, and a
        // client connecting meanwhile is refused: the program, as the accessibility tools
        // come and go before its window.
        xserver.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                              QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("1024x768x24"), QStringLiteral("-noreset")});
        xserver.start();
        // Xvfb picks a free display and writes its number to descriptor 1 once it is ready, so
        // this one wait gives both the name and readiness: "99" becomes ":99".
        if (!xserver.waitForReadyRead(10000))
            GTEST_SKIP() << "Xvfb did not start";
        display = QStringLiteral(":") + QString::fromLatin1(xserver.readLine().trimmed());

        // A session bus of our own; it activates the accessibility bus on first use.
        bus.setProgram(QStringLiteral("dbus-daemon"));
        // --nofork keeps the daemon a direct child that `bus.kill` reaches.
        bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1"),
                          QStringLiteral("--address=unix:path=") + sandbox.root() +
                              QStringLiteral("/session-bus")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Services the bus activates inherit this environment: the display to join, and the
        // sandbox's runtime directory in place of the user's own.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandbox.runtimeDirectory());
        env.insert(QStringLiteral("DISPLAY"), display);
        bus.setProcessEnvironment(env);
        bus.start();
        if (!bus.waitForReadyRead(10000))
            GTEST_SKIP() << "the session bus did not start";
        // The printed address, not the path given above, since it also carries the server's guid.
        busAddress = QString::fromLatin1(bus.readLine().trimmed());
    }

    // Ends the program while its display and buses still live, then the bus, then the X server.
    // `QProcess` must have collected its own children before `reapAllChildren`, which waits for
    // each child it finds and would take their exit status from it.
    void TearDown() override {
        program.reset();
        // Asked to quit first, then killed after five seconds. Hosts it leaves behind become
        // children of the test and go with `reapAllChildren`.
        if (remote.state() != QProcess::NotRunning) {
            remote.terminate();
            if (!remote.waitForFinished(5000))
                remote.kill();
            remote.waitForFinished(2000);
        }
        bus.kill();
        bus.waitForFinished(2000);
        // Ended, not killed: Xvfb then removes its lock and socket, which a killed one leaves
        // for the next server to find on the same display number.
        xserver.terminate();
        if (!xserver.waitForFinished(5000))
            xserver.kill();
        xserver.waitForFinished(2000);
        // The accessibility bus and registry the session bus started.
        reapAllChildren();
        // Printed for a failed test alone, where the program's own words help to explain it. By
        // now the program has ended, so nothing more will be added to the log.
        if (HasFailure()) {
            std::ifstream log(sandbox.logFile().toStdString());
            std::cerr << "program output:\n" << log.rdbuf() << "\n";
        }
    }

    // Entries for the platform, the bus and the language are taken out before ours go in: with a
    // name twice in the environment, which one counts is up to the reader.
    std::vector<std::string> programEnvironment(const char* lang = "zh_CN.UTF-8") const {
        std::vector<std::string> env;
        // `rfind(prefix, 0)` matches only at position 0, so it is a starts-with test; the '='
        // keeps LANGUAGE from being dropped with LANG.
        for (const std::string& entry : sandbox.environment())
            if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 && entry.rfind("LANG=", 0) != 0)
                env.push_back(entry);
        env.push_back(std::string("LANG=") + lang);
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("DISPLAY=" + display.toStdString());
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress.toStdString());
        // As a desktop with a screen reader running sets it.
        env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        return env;
    }

    // Runs the tool's steps against the program; its lines, or nothing when it had to skip.
    std::optional<QStringList> runTool(const QStringList& steps) {
        // The tool keeps the system's environment, unlike the program, and gets just the three
        // variables that lead it to this desktop.
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandbox.runtimeDirectory());
        tool.setProcessEnvironment(env);
        // Python takes what follows the `-c` text as `sys.argv[1:]`, so the steps arrive there in
        // order.
        tool.start(QString::fromLatin1(python),
                   QStringList{QStringLiteral("-c"), QString::fromLatin1(client)} + steps);
        // Non-fatal, as the function returns a value; a tool that hangs is killed when `tool` goes
        // out of scope.
        EXPECT_TRUE(tool.waitForFinished(80000));
        // No value, as distinct from an empty list, tells the test to skip.
        if (tool.exitCode() == 77)
            return std::nullopt;
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        // A step that raises ends the tool with 1, a program that never shows up with 2; both
        // output streams then go into the failure message.
        EXPECT_EQ(tool.exitCode(), 0)
            << out.toStdString() << tool.readAllStandardError().toStdString();
        return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The program copied beside a resource folder of its own that holds the host and
    // "bootstrap.json": the host then waits for an invite.
    bool startRemoteProgram(const char* lang) {
        // The program sits in `bin` and its resources in `libexec/oskeltra` beside it, the same
        // relative places the built host is looked up from.
        const QString top = sandbox.root() + QStringLiteral("/install");
        const QString resources = top + QStringLiteral("/libexec/oskeltra");
        // The host is linked, not copied. `canonicalFilePath` resolves the ".." and is empty for a
        // host that was not built, which makes the link fail and the function return false.
        const QString built = QFileInfo(QStringLiteral(OSKELTRA_PROGRAM)).absolutePath() +
                              QStringLiteral("/../libexec/oskeltra/Tavrin");
        if (!QDir().mkpath(top + QStringLiteral("/bin")) || !QDir().mkpath(resources) ||
            !QFile::copy(QStringLiteral(OSKELTRA_PROGRAM), top + QStringLiteral("/bin/oskeltra")) ||
            !QFile::link(QFileInfo(built).canonicalFilePath(),
                         resources + QStringLiteral("/Tavrin")))
            return false;
        QFile bootstrap(resources + QStringLiteral("/bootstrap.json"));
        if (!bootstrap.open(QIODevice::WriteOnly) || bootstrap.write("{}\n") != 3)
            return false;
        bootstrap.close();
        // Starts empty, so the program gets the entries listed below and nothing straight from the
        // test's own environment.
        QProcessEnvironment env;
        for (const std::string& entry : programEnvironment(lang)) {
            // Split at the first '=', since a value can hold more: the bus address contains
            // "unix:path=".
            const auto eq = entry.find('=');
            env.insert(QString::fromStdString(entry.substr(0, eq)),
                       QString::fromStdString(entry.substr(eq + 1)));
        }
        remote.setProcessEnvironment(env);
        remote.setStandardOutputFile(sandbox.logFile());
        remote.setStandardErrorFile(sandbox.logFile(), QIODevice::Append);
        remote.start(top + QStringLiteral("/bin/oskeltra"), {});
        // True means that the process was launched, not that its window is up; the tool waits for
        // that.
        return remote.waitForStarted(10000);
    }

    // Matches whole lines, so an expected line must end in '|' when the description is empty.
    static bool has(const QStringList& lines, const QString& line) { return lines.contains(line); }

    // Declared first and so destroyed last, after the processes that use its folders.
    Sandbox sandbox;
    QProcess remote;
    QProcess xserver;
    QProcess bus;
    QString display;
    QString busAddress;
    std::unique_ptr<AppProcess> program;
};

// The Tab stops as "role|name" from the tool's TAB lines, one per line, in order from
// `first`: the round starts wherever the focus happened to be.
QString tabRound(const QStringList& lines, const QString& first) {
    // Only "TAB|" lines count, not markers such as TAB-ROUND. "TAB|check box|Start at Login|"
    // becomes "check box|Start at Login".
    QStringList stops;
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("TAB|")))
            stops << line.section(QLatin1Char('|'), 1, 2);
    // A `first` that is not among the stops gives -1, raised to 0, which keeps the order as it
    // came.
    const qsizetype at = std::max<qsizetype>(0, stops.indexOf(first));
    // Rotates the round: stops C, A, B with A as `first` read A, B, C.
    return (stops.mid(at) + stops.mid(0, at)).join(QLatin1Char('\n'));
}

TEST_F(AtSpi, TheRealWindowIsAFrameWithOnlyItsShownControlsAndToggleReachesTheLoginItem) {
    // Without a saved folder the window would offer the button that chooses one, which is expected
    // to be absent below.
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    program = std::make_unique<AppProcess>(programEnvironment(), sandbox.logFile().toStdString());
    ASSERT_TRUE(program->started());

    // The toggle comes last because it changes what the program has stored; the tree and the Tab
    // round see the window untouched.
    const auto result =
        runTool({QStringLiteral("tree"), QStringLiteral("tab"), QStringLiteral("toggle")});
    if (!result)
        GTEST_SKIP() << "python3-pyatspi is not installed";
    const QStringList& lines = *result;
    const QString out = lines.join(QLatin1Char('\n'));
    // A prefix match that ends at the name: in the tree's lines the third field is the states,
    // such as "showing,checked", which this leaves open.
    const auto has = [&](const QString& role, const QString& name) {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
            return line.startsWith(role + QLatin1Char('|') + name + QLatin1Char('|'));
        });
    };
    SCOPED_TRACE(out.toStdString());
    EXPECT_TRUE(has(QStringLiteral("frame"), QStringLiteral("Oskeltra")));
    EXPECT_TRUE(has(QStringLiteral("separator"), QString()));
    EXPECT_TRUE(has(QStringLiteral("check box"), QStringLiteral("登录时启动")));
    EXPECT_TRUE(has(QStringLiteral("push button"), QStringLiteral("打开原片文件夹")));
    // Once the host is online the code is there, an image with a name.
    const bool online = out.contains(QStringLiteral("push button|生成新配对码|"));
    // The test accepts both outcomes, as the host may not be online by the time the tree is read;
    // the code's image is demanded only when it is.
    if (online) {
        EXPECT_TRUE(has(QStringLiteral("image"), QStringLiteral("电脑绑定二维码")));
    }
    // Hidden in this state: never in the tree.
    for (const char* hidden : {"输入试用邀请", "选择照片存放位置", "重试"})
        EXPECT_FALSE(out.contains(QString::fromUtf8(hidden))) << hidden;

    // Tab goes round the controls that act, and nothing else.
    EXPECT_TRUE(lines.contains(QStringLiteral("TAB-ROUND")));
    const QString round = tabRound(lines, QStringLiteral("push button|生成新配对码"));
    // With no TAB lines at all the split still yields one empty string, which fails the role
    // check, so a missing round cannot pass.
    for (const QString& stop : round.split(QLatin1Char('\n'))) {
        EXPECT_TRUE(stop.startsWith(QStringLiteral("push button|")) ||
                    stop.startsWith(QStringLiteral("check box|")))
            << stop.toStdString();
        EXPECT_FALSE(stop.section(QLatin1Char('|'), 1).isEmpty()) << "an unnamed stop";
    }
    if (online) {
        EXPECT_EQ(round, QStringLiteral("push button|生成新配对码\npush button|复制配对码\n"
                                        "push button|打开原片文件夹\ncheck box|登录时启动"));
    }

    EXPECT_TRUE(lines.contains(QStringLiteral("TOGGLED")));
    // The Toggle asked the model, which wrote the autostart entry.
    const QString entry = sandbox.configHome() + QStringLiteral("/autostart/oskeltra.desktop");
    // TOGGLED shows that the action returned, not that the file is written, so the entry gets up
    // to five seconds to appear.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!QFileInfo::exists(entry) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(QFileInfo::exists(entry));
}

// English: what a screen reader says for the folder panel.
TEST_F(AtSpi, InEnglishTheFolderPanelIsNamedInEnglish) {
    // No library folder is saved here, so the window offers the button that chooses one.
    program = std::make_unique<AppProcess>(programEnvironment("en_US.UTF-8"),
                                           sandbox.logFile().toStdString());
    ASSERT_TRUE(program->started());
    const auto result = runTool({QStringLiteral("tab"), QStringLiteral("folder")});
    if (!result)
        GTEST_SKIP() << "python3-pyatspi is not installed";
    const QStringList& lines = *result;
    SCOPED_TRACE(lines.join(QLatin1Char('\n')).toStdString());
    // With a single stop Tab never reaches a different control: the tool prints one TAB line,
    // waits five seconds and ends with TAB-STUCK. Just the stop is compared, and the empty `first`
    // leaves the list as it is.
    EXPECT_EQ(tabRound(lines, QString()),
              QStringLiteral("push button|Choose Where to Store Photos"));
    EXPECT_TRUE(has(lines, QStringLiteral("PANEL|dialog|Choose Where to Store Photos|")));
    EXPECT_TRUE(has(lines, QStringLiteral("PANEL-CLOSED")));
}

// English, with a host that waits for an invite and an autostart folder that cannot be made:
// the invite dialog, its refusal and the login item's alert as a screen reader gets them.
TEST_F(AtSpi, InEnglishTheInviteDialogAndTheAlertAreNamedInEnglish) {
    ASSERT_TRUE(sandbox.saveLibraryFolder());
    // A file where the autostart folder would go.
    QFile blocker(sandbox.configHome() + QStringLiteral("/autostart"));
    // A plain file in the way stops the folder from being made even for root, whom permission bits
    // would not.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(startRemoteProgram("en_US.UTF-8"));

    // The round is walked before the dialog opens, and the alert comes last, as its toggle blocks
    // until the alert is closed.
    const auto result =
        runTool({QStringLiteral("tab"), QStringLiteral("invite"), QStringLiteral("alert")});
    if (!result)
        GTEST_SKIP() << "python3-pyatspi is not installed";
    const QStringList& lines = *result;
    SCOPED_TRACE(lines.join(QLatin1Char('\n')).toStdString());

    EXPECT_TRUE(has(lines, QStringLiteral("DIALOG|dialog|Enter Remote Trial Invite|The first "
                                          "connection needs the one-time invite you received "
                                          "separately.")));
    // Printed before the refusal, with no description; the field is printed again afterwards with
    // the reason as its description, so both lines are in the output.
    EXPECT_TRUE(has(lines, QStringLiteral("FIELD|password text|Enter Remote Trial Invite|")));
    // Refused: the reason in the dialog, which stays open with what was typed.
    EXPECT_TRUE(has(lines, QStringLiteral("REASON|label|Paste the complete one-time invite.|")));
    EXPECT_TRUE(has(lines, QStringLiteral("FIELD|password text|Enter Remote Trial Invite|Paste the "
                                          "complete one-time invite.")));
    // The nine characters of "too-short": the refusal did not clear the field.
    EXPECT_TRUE(has(lines, QStringLiteral("TYPED|9")));
    EXPECT_TRUE(has(lines, QStringLiteral("DIALOG-CLOSED")));

    // Rotated to begin with the invite button, wherever the focus was when the tool came.
    EXPECT_EQ(tabRound(lines, QStringLiteral("push button|Enter Trial Invite")),
              QStringLiteral("push button|Enter Trial Invite\npush button|Open Originals Folder\n"
                             "check box|Start at Login"));

    EXPECT_TRUE(has(lines, QStringLiteral("ALERT|alert|Start at Login|The autostart entry cannot "
                                          "be updated right now. Make sure ~/.config/autostart "
                                          "can be written, then try again.")));
    EXPECT_TRUE(has(lines, QStringLiteral("ALERT-CLOSED")));
}

} // namespace atspitest
} // namespace oskeltra
