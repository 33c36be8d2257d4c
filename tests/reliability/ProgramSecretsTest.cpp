// The built program, run as a user would run it (offscreen, its own HOME, a session bus of
// its own), with a relay at Tavrin/Tavrin that notes what the host was handed and then
// becomes the real Tavrin. The token must appear in none of the program's output, no file
// under HOME, no argument vector; the host must inherit nothing but its three streams.

#include "tests/reliability/ModelRig.h"
#include "tests/reliability/ProcessCensus.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace oskeltra::reliability {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sanitized builds start slowly.
constexpr auto startLimit = 30s;

std::vector<std::string> filesHolding(const std::string& root, const std::string& secret) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file(error) && fileText(it->path()).find(secret) != std::string::npos)
            found.push_back(it->path());
    return found;
}

// Ports on 127.0.0.1 that `pid` listens on, from its sockets and the kernel's TCP table.
std::vector<int> loopbackListeningPorts(pid_t pid) {
    std::set<std::string> inodes;
    for (int fd : descriptorsOf(pid)) {
        char target[128] = {};
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        const std::string text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (text.rfind("socket:[", 0) == 0)
            inodes.insert(text.substr(8, text.size() - 9));
    }
    std::vector<int> ports;
    std::istringstream table(fileText("/proc/" + std::to_string(pid) + "/net/tcp"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        // 0100007F is 127.0.0.1 as the kernel prints it; 0A is LISTEN.
        if (state == "0A" && local.rfind("0100007F:", 0) == 0 && inodes.count(inode))
            ports.push_back(std::stoi(local.substr(9), nullptr, 16));
    }
    return ports;
}

// The status code of a GET, or 0 when there was no answer.
int statusCode(int port, const std::string& path, const std::string& token) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    int code = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                    "Authorization: Bearer " + token +
                                    "\r\nConnection: close\r\n\r\n";
        char head[64] = {};
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size()) &&
            ::recv(fd, head, sizeof head - 1, 0) > 12)
            code = std::atoi(head + 9);
    }
    ::close(fd);
    return code;
}

class ProgramSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        // The host outlives the program by a moment; orphans come back to us to be reaped.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_TRUE(dir.isValid());
        base = dir.path().toStdString();
        prefix = base + "/prefix";
        home = base + "/home";
        runtime = base + "/runtime";
        record = base + "/record";
        const std::string resources = prefix + "/libexec/oskeltra";
        for (const auto& path :
             {prefix + "/bin", resources + "/Tavrin", home + "/.config/Oskeltra", runtime, record})
            fs::create_directories(path);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        // A program of its own in a prefix of its own, whose host is the relay.
        program = prefix + "/bin/oskeltra";
        std::error_code linked;
        fs::create_hard_link(OSKELTRA_PROGRAM, program, linked);
        if (linked)
            fs::copy_file(OSKELTRA_PROGRAM, program);
        fs::create_symlink(HOSTILE_HOST_PATH, resources + "/Tavrin/Tavrin");
        // Loopback only: control and phone on 127.0.0.1, ports of the kernel's choosing.
        std::ofstream(resources + "/bootstrap.json") << "{}";
        std::ofstream(home + "/.config/Oskeltra/Oskeltra.conf")
            << "[General]\nLibraryDirectory=" << home << "/Pictures/Oskeltra\n";
        startSessionBus();
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        if (bus.state() != QProcess::NotRunning) {
            bus.kill();
            bus.waitForFinished(5000);
        }
        for (pid_t child : childrenOfThisProcess())
            ::kill(child, SIGKILL);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // A private session bus, so the program holds D-Bus sockets a careless launch could pass on.
    void startSessionBus() {
        bus.setProgram("dbus-daemon");
        bus.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
        bus.start();
        if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(5000))
            return;
        busAddress = QString::fromUtf8(bus.readLine()).trimmed();
    }

    void startProgram() {
        QProcessEnvironment env;
        const auto inherited = QProcessEnvironment::systemEnvironment();
        for (const auto& name : inherited.keys())
            if (name == "PATH" || name.endsWith("SAN_OPTIONS"))
                env.insert(name, inherited.value(name));
        env.insert("HOME", QString::fromStdString(home));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/.config"));
        env.insert("XDG_CACHE_HOME", QString::fromStdString(home + "/.cache"));
        env.insert("XDG_DATA_HOME", QString::fromStdString(home + "/.local/share"));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (!busAddress.isEmpty())
            env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        if (!loggingRules.isEmpty())
            env.insert("QT_LOGGING_RULES", loggingRules);
        env.insert("HOSTILE_MODE", "relay");
        env.insert("HOSTILE_RECORD", QString::fromStdString(record));
        env.insert("HOSTILE_EXEC", TAVRIN_PATH);
        app.setProcessEnvironment(env);
        app.setStandardInputFile(QProcess::nullDevice());
        app.setStandardOutputFile(QString::fromStdString(base + "/stdout"));
        app.setStandardErrorFile(QString::fromStdString(base + "/stderr"));
        app.setProgram(QString::fromStdString(program));
        app.start();
        ASSERT_TRUE(app.waitForStarted(10000));
    }

    // The relay's pid, once it has taken its notes.
    pid_t hostPid() const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(record, error)) {
            const std::string name = entry.path().filename();
            if (name.size() > 4 && name.ends_with(".fds"))
                return std::stoi(name);
        }
        return 0;
    }

    QTemporaryDir dir{QDir::tempPath() + "/oskeltra-program-XXXXXX"};
    std::string base, prefix, home, runtime, record, program;
    QProcess app;
    QProcess bus;
    QString busAddress;
    QString loggingRules;
};

TEST_F(ProgramSecrets, TokenStaysInTheHostsEnvironmentAndTheHostGetsOnlyItsThreeStreams) {
    startProgram();
    std::string token;
    ASSERT_TRUE(
        spinUntil([&] { return !(token = fileText(record + "/token")).empty(); }, startLimit))
        << "no host started";
    const pid_t host = hostPid();
    ASSERT_NE(host, 0);

    // The token the relay saw is the one the running host accepts.
    std::vector<int> ports;
    ASSERT_TRUE(
        spinUntil([&] { return (ports = loopbackListeningPorts(host)).size() >= 2; }, startLimit))
        << "the host never listened";
    int answered = 0;
    for (int port : ports)
        answered += statusCode(port, "/desktop/status", token) == 200;
    EXPECT_EQ(answered, 1) << "one control endpoint answers the program's token";
    // Let the program go through its own first exchanges.
    spinFor(1000ms);

    const std::string fds = fileText(record + "/" + std::to_string(host) + ".fds");
    std::vector<int> numbers;
    std::istringstream lines(fds);
    for (std::string line; std::getline(lines, line);)
        numbers.push_back(std::atoi(line.c_str()));
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2})) << fds;
    // There was something to leak: the program holds more than its streams, a bus among them.
    EXPECT_GT(descriptorsOf(static_cast<pid_t>(app.processId())).size(), 6u);

    for (const auto& [pid, line] : allCommandLines())
        EXPECT_EQ(line.find(token), std::string::npos) << "in the arguments of " << pid;

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(15000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    // The program stops its host when it quits.
    EXPECT_TRUE(spinUntil(
        [&] {
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return !processExists(host);
        },
        10s));

    const std::string output = fileText(base + "/stdout") + fileText(base + "/stderr");
    EXPECT_EQ(output.find(token), std::string::npos);
    EXPECT_EQ(filesHolding(home, token), std::vector<std::string>{});
    EXPECT_EQ(filesHolding(runtime, token), std::vector<std::string>{});
}

// Every logging category on, ours and Qt's, through the variable a maintainer would set.
TEST_F(ProgramSecrets, EveryLoggingCategoryOnStillLogsNoToken) {
    loggingRules = QStringLiteral("*=true");
    startProgram();
    std::string token;
    ASSERT_TRUE(
        spinUntil([&] { return !(token = fileText(record + "/token")).empty(); }, startLimit))
        << "no host started";
    spinFor(1000ms);
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(15000));

    const std::string output = fileText(base + "/stdout") + fileText(base + "/stderr");
    // The rules took effect: Qt's own categories had things to say.
    EXPECT_NE(output.find("qt."), std::string::npos) << output.substr(0, 2000);
    EXPECT_EQ(output.find(token), std::string::npos);
}

} // namespace
} // namespace oskeltra::reliability
