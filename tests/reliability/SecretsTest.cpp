// The control token and the invite, with the real model supervising the real Tavrin: each
// reaches the host only where it must (environment, standard input) and nowhere else that
// another user or a log could see: no argument vector, no file under HOME, no output.

#include "model/Texts.h"
#include "tests/reliability/ModelRig.h"
#include "tests/reliability/ProcessCensus.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace oskeltra::reliability {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends this process's standard output and error to a file while it lives.
class OutputCapture {
public:
    explicit OutputCapture(std::string path)
        : path(std::move(path)) {
        std::fflush(nullptr);
        const int file = ::open(this->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        savedOut = ::dup(STDOUT_FILENO);
        savedErr = ::dup(STDERR_FILENO);
        ::dup2(file, STDOUT_FILENO);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~OutputCapture() { release(); }
    // Restores the streams; what was written meanwhile.
    std::string release() {
        if (savedOut >= 0) {
            std::fflush(nullptr);
            ::dup2(savedOut, STDOUT_FILENO);
            ::dup2(savedErr, STDERR_FILENO);
            ::close(savedOut);
            ::close(savedErr);
            savedOut = savedErr = -1;
        }
        return fileText(path);
    }

private:
    std::string path;
    int savedOut = -1;
    int savedErr = -1;
};

// Regular files under `root` whose bytes contain `secret`.
std::vector<std::string> filesHolding(const std::string& root, const std::string& secret) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error) && fileText(it->path()).find(secret) != std::string::npos)
            found.push_back(it->path());
    }
    return found;
}

// Processes whose argument vector contains `secret`.
std::vector<pid_t> commandLinesHolding(const std::string& secret) {
    std::vector<pid_t> found;
    for (const auto& [pid, line] : allCommandLines())
        if (line.find(secret) != std::string::npos)
            found.push_back(pid);
    return found;
}

ModelRig::Options tavrin(bool remote) {
    return {TAVRIN_PATH, {{"TAVRIN_PHONE_BIND", "127.0.0.1"}, {"TAVRIN_PHONE_PORT", "0"}}, remote};
}

TEST(Secrets, TokenIsNewForEveryLaunchAndOnlyEverInTheHostsEnvironment) {
    ModelRig rig(tavrin(false));
    auto& model = *rig.model;
    OutputCapture output(rig.base + "/output");

    std::vector<std::string> tokens;
    for (int launch = 0; launch < 2; ++launch) {
        model.start();
        ASSERT_TRUE(spinUntil([&] { return model.status.get().has_value(); }, 10s))
            << model.error.get();
        tokens.push_back(model.controlToken());
        EXPECT_EQ(commandLinesHolding(tokens.back()), std::vector<pid_t>{});
        model.stop();
        ASSERT_TRUE(spinUntil([&] { return !model.recordedProcess(); }, 10s));
    }
    const std::string written = output.release();

    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_NE(tokens[0], tokens[1]);
    for (const auto& token : tokens) {
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(filesHolding(rig.home, token), std::vector<std::string>{});
        EXPECT_EQ(written.find(token), std::string::npos);
    }
}

TEST(Secrets, InviteReachesTheHostsInputAndNothingElse) {
    ModelRig rig(tavrin(true));
    auto& model = *rig.model;
    model.start();
    ASSERT_TRUE(spinUntil([&] { return model.status.get().has_value(); }, 10s))
        << model.error.get();
    // The remote set-up waits for its invite before it calls itself online.
    ASSERT_FALSE(model.status.get()->online);

    const std::string invite = freshInvite();
    rig.desktop->inviteAnswer = " \t" + invite + "\r\n";
    OutputCapture output(rig.base + "/output");
    model.enterInvite();
    ASSERT_TRUE(spinUntil([&] { return model.status.get() && model.status.get()->online; }, 15s))
        << "the host never got the invite; error: " << model.error.get();

    EXPECT_EQ(commandLinesHolding(invite), std::vector<pid_t>{});
    const auto host = model.recordedProcess()->processIdentifier();
    EXPECT_EQ(fileText("/proc/" + std::to_string(host) + "/environ").find(invite),
              std::string::npos);
    EXPECT_EQ(commandLinesHolding(model.controlToken()), std::vector<pid_t>{});
    model.stop();
    ASSERT_TRUE(spinUntil([&] { return !model.recordedProcess(); }, 10s));

    const std::string written = output.release();
    EXPECT_EQ(written.find(invite), std::string::npos);
    EXPECT_EQ(filesHolding(rig.home, invite), std::vector<std::string>{});
    EXPECT_EQ(filesHolding(rig.base, invite), std::vector<std::string>{});
}

// The host gets our three standard streams, or fresh ones, and nothing else of ours: not
// the pipes of another host, not the model's sockets.
TEST(Secrets, HostInheritsOnlyTheThreeStandardStreams) {
    ModelRig rig({HOSTILE_HOST_PATH,
                  {{"HOSTILE_MODE", "relay"},
                   {"HOSTILE_EXEC", TAVRIN_PATH},
                   {"TAVRIN_PHONE_BIND", "127.0.0.1"},
                   {"TAVRIN_PHONE_PORT", "0"}},
                  false});
    auto& model = *rig.model;
    // Something of ours for the second host to inherit, if it could: the first host's pipes
    // and the session's connection to it.
    model.start();
    ASSERT_TRUE(spinUntil([&] { return model.status.get().has_value(); }, 10s))
        << model.error.get();
    const int ownBefore = openDescriptorCount();
    ASSERT_GE(ownBefore, 6);
    model.stop();
    ASSERT_TRUE(spinUntil([&] { return !model.recordedProcess(); }, 10s));
    model.start();
    ASSERT_TRUE(spinUntil([&] { return model.status.get().has_value(); }, 10s));

    for (auto pid : rig.launcher->pids) {
        const std::string fds = rig.recordText(std::to_string(pid) + ".fds");
        std::vector<int> numbers;
        std::istringstream lines(fds);
        for (std::string line; std::getline(lines, line);)
            numbers.push_back(std::atoi(line.c_str()));
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2})) << fds;
        EXPECT_NE(fds.find("1 pipe:"), std::string::npos) << fds;
        EXPECT_NE(fds.find("2 /dev/null"), std::string::npos) << fds;
    }
}

} // namespace
} // namespace oskeltra::reliability
