#include "tests/app/AppProcess.h"
#include "tests/app/Sandbox.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oskeltra {
namespace {

using namespace std::chrono_literals;

// A bus that takes every connection and never says a word: a socket that listens and is
// never read.
class SilentBus {
public:
    explicit SilentBus(std::string path)
        : path(std::move(path)) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, this->path.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 64) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~SilentBus() {
        if (fd >= 0)
            ::close(fd);
        ::unlink(path.c_str());
    }
    bool valid() const { return fd >= 0; }
    std::string address() const { return "unix:path=" + path; }
    // Someone connected and is still waiting for the greeting.
    bool called() const {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }

private:
    std::string path;
    int fd = -1;
};

std::vector<std::string> withBuses(std::vector<std::string> environment,
                                   const std::string& address) {
    for (auto& entry : environment) {
        if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
            entry = "DBUS_SESSION_BUS_ADDRESS=" + address;
        else if (entry.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0)
            entry = "DBUS_SYSTEM_BUS_ADDRESS=" + address;
    }
    return environment;
}

class SilentBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox.valid());
        ASSERT_TRUE(adoptOrphans());
        ASSERT_TRUE(sandbox.saveLibraryFolder());
        ASSERT_TRUE(bus.valid());
    }
    void TearDown() override {
        reapAllChildren();
        if (HasFailure()) {
            std::ifstream log(sandbox.logFile().toStdString());
            std::cerr << "program output:\n" << log.rdbuf() << "\n";
        }
    }

    Sandbox sandbox;
    SilentBus bus{sandbox.root().toStdString() + "/silent-bus"};
};

// Session and system bus alike accept and stay silent: the program must come up without
// them, as it does on a desktop without a tray or a portal, and still answer and quit.
TEST_F(SilentBusTest, WindowAndHostComeUpAndTheProgramStillQuits) {
    const auto environment = withBuses(sandbox.environment(), bus.address());
    AppProcess program(environment, sandbox.logFile().toStdString());
    ASSERT_TRUE(program.started());

    const auto host = program.waitForHost(15s);
    ASSERT_TRUE(host.has_value()) << "no host while the bus is silent";
    EXPECT_TRUE(bus.called()) << "the program never tried the bus";

    // A second launch ends with 0 only once the first has shown its window.
    AppProcess again(environment, sandbox.logFile().toStdString());
    ASSERT_TRUE(again.started());
    const auto second = again.waitForExit(15s);
    ASSERT_TRUE(second.has_value()) << "the running program did not answer";
    EXPECT_TRUE(WIFEXITED(*second) && WEXITSTATUS(*second) == 0) << *second;
    EXPECT_TRUE(program.running());

    program.signal(SIGTERM);
    const auto status = program.waitForExit(15s);
    ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the program";
    EXPECT_TRUE(reapWithin(*host, 15s)) << "the host outlived the program";
}

} // namespace
} // namespace oskeltra
