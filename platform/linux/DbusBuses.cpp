#include "platform/linux/DbusBuses.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace oskeltra::dbus {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the main thread waits for the session bus's greeting at start-up. A bus answers
// its greeting within a millisecond; on a machine loaded to its limits the thread that asks
// may not even run for a second, and a bus taken for silent is given up for the whole run
// (the accessibility bridge with it). A silent one costs this once, before the window.
constexpr auto settleLimit = 3000ms;
// The same question asked off the main thread, where only the answer's user waits.
constexpr auto probeLimit = 5000ms;
// Answers are held for the first frame, but not for longer than this.
constexpr auto holdLimit = 2000ms;
// Where QtDBus is sent when the session bus is silent: a path that cannot exist, so that
// every connection attempt (the toolkit's own too) fails at once.
constexpr const char* noBus = "unix:path=/dev/null/oskeltra-silent-bus";

enum class Reach {
    Answers, // greeted us: QtDBus may connect
    Unknown, // an address we do not look at ourselves (autolaunch, tcp): left to QtDBus
    Silent,  // accepted, never answered
    Absent,  // nothing there: QtDBus fails at once by itself
};

struct Waiter {
    QPointer<QObject> context;
    std::function<void(const QDBusConnection&)> ready;
};

struct Bus {
    std::mutex mutex;
    std::condition_variable changed;
    // Under the mutex:
    bool probed = false;
    bool decided = false; // the main thread gave up waiting; the probe's late word is ignored
    Reach reach = Reach::Unknown;
    bool mayConnect = false; // the application object exists
    std::optional<QDBusConnection> connection;
    // Main thread only:
    bool started = false;
    std::vector<Waiter> waiting;
};

Bus& busOf(QDBusConnection::BusType type) {
    // Never destroyed: a thread still waiting on a silent bus may outlive main().
    static Bus* const session = new Bus;
    static Bus* const system = new Bus;
    return type == QDBusConnection::SessionBus ? *session : *system;
}

bool held = false; // main thread only

std::string unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            out += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The socket one address entry names: "/path", or "\0name" for an abstract one.
std::optional<std::string> unixSocket(const std::string& entry) {
    if (entry.rfind("unix:", 0) != 0)
        return std::nullopt;
    std::size_t at = 5;
    while (at <= entry.size()) {
        const std::size_t end = std::min(entry.find(',', at), entry.size());
        const std::string pair = entry.substr(at, end - at);
        if (pair.rfind("path=", 0) == 0)
            return unescape(pair.substr(5));
        if (pair.rfind("abstract=", 0) == 0)
            return std::string(1, '\0') + unescape(pair.substr(9));
        at = end + 1;
    }
    return std::nullopt;
}

std::vector<std::string> addressEntries(QDBusConnection::BusType type) {
    const char* variable = type == QDBusConnection::SessionBus ? "DBUS_SESSION_BUS_ADDRESS"
                                                               : "DBUS_SYSTEM_BUS_ADDRESS";
    std::string address;
    if (const char* value = std::getenv(variable); value && *value) {
        address = value;
    } else if (type == QDBusConnection::SystemBus) {
        address = "unix:path=/var/run/dbus/system_bus_socket";
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        // Where libdbus looks without an address, before it tries to autolaunch one.
        const std::string path = std::string(runtime) + "/bus";
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            address = "unix:path=" + path;
    }
    std::vector<std::string> entries;
    std::size_t at = 0;
    while (at < address.size()) {
        const std::size_t end = std::min(address.find(';', at), address.size());
        if (end > at)
            entries.push_back(address.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Connects to the socket and says the first words of the D-Bus handshake: any reply means
// a bus that talks.
Reach greet(const std::string& socketPath, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path)
        return Reach::Absent;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size() +
                               (socketPath.empty() || socketPath[0] != '\0' ? 1 : 0));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Reach::Unknown;
    Reach reach = Reach::Absent;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 &&
        errno != EINPROGRESS && errno != EAGAIN) {
        ::close(fd);
        return Reach::Absent;
    }
    // A backlog that stays full is a bus that does not answer either.
    if (!waitFor(fd, POLLOUT, deadline)) {
        ::close(fd);
        return Reach::Silent;
    }
    const std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " + [] {
        static constexpr char hex[] = "0123456789abcdef";
        std::string out;
        for (const char c : std::to_string(::geteuid())) {
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 15];
        }
        return out;
    }() + "\r\n";
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(hello.size())) {
        if (!waitFor(fd, POLLIN, deadline)) {
            reach = Reach::Silent;
        } else {
            char reply[64];
            reach = ::recv(fd, reply, sizeof reply, 0) > 0 ? Reach::Answers : Reach::Absent;
        }
    }
    ::close(fd);
    return reach;
}

// libdbus takes the entries in order until one connects.
Reach look(QDBusConnection::BusType type, Clock::time_point deadline) {
    const auto entries = addressEntries(type);
    if (entries.empty())
        return type == QDBusConnection::SessionBus ? Reach::Unknown : Reach::Absent;
    for (const auto& entry : entries) {
        const auto socketPath = unixSocket(entry);
        if (!socketPath)
            return Reach::Unknown;
        const Reach reach = greet(*socketPath, deadline);
        if (reach != Reach::Absent)
            return reach;
    }
    return Reach::Absent;
}

void deliver(QDBusConnection::BusType type) {
    Bus& bus = busOf(type);
    std::optional<QDBusConnection> connection;
    {
        std::lock_guard lock(bus.mutex);
        connection = bus.connection;
    }
    if (!connection || held)
        return;
    auto waiting = std::exchange(bus.waiting, {});
    for (auto& waiter : waiting)
        if (waiter.context)
            waiter.ready(*connection);
}

// The bus's own thread: looks, waits for the application object, connects or gives up.
void run(QDBusConnection::BusType type, std::chrono::milliseconds limit) {
    Bus& bus = busOf(type);
    const Reach reach = look(type, Clock::now() + limit);
    std::unique_lock lock(bus.mutex);
    if (!bus.decided)
        bus.reach = reach;
    bus.probed = true;
    bus.changed.notify_all();
    bus.changed.wait(lock, [&] { return bus.mayConnect; });
    const bool talks = bus.reach == Reach::Answers || bus.reach == Reach::Unknown;
    lock.unlock();
    if (!talks)
        logging::note(logging::Area::Dbus,
                      std::string(type == QDBusConnection::SessionBus ? "session" : "system") +
                          (reach == Reach::Silent ? " bus does not answer: left alone"
                                                  : " bus cannot be reached"));
    // Made here, so that the main thread never waits for the bus's handshake.
    QDBusConnection connection =
        talks ? (type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus()
                                                     : QDBusConnection::systemBus())
              : QDBusConnection(QString());
    lock.lock();
    bus.connection = connection;
    lock.unlock();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [type] { deliver(type); }, Qt::QueuedConnection);
}

void start(QDBusConnection::BusType type, std::chrono::milliseconds limit, bool mayConnect) {
    Bus& bus = busOf(type);
    if (bus.started)
        return;
    bus.started = true;
    {
        std::lock_guard lock(bus.mutex);
        bus.mayConnect = bus.mayConnect || mayConnect;
    }
    // Detached: it may outlive a silent bus's wait, and the process ends without joining.
    std::thread([type, limit] { run(type, limit); }).detach();
}

void release() {
    if (!held)
        return;
    held = false;
    deliver(QDBusConnection::SessionBus);
    deliver(QDBusConnection::SystemBus);
}

void allowConnecting(Bus& bus) {
    std::lock_guard lock(bus.mutex);
    bus.mayConnect = true;
    bus.changed.notify_all();
}

} // namespace

void whenConnected(QDBusConnection::BusType type, QObject* context,
                   std::function<void(const QDBusConnection&)> ready) {
    Bus& bus = busOf(type);
    bus.waiting.push_back({context, std::move(ready)});
    if (!bus.started) {
        start(type, probeLimit, true);
        return;
    }
    bool connected = false;
    {
        std::lock_guard lock(bus.mutex);
        connected = bus.connection.has_value();
    }
    if (connected)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [type] { deliver(type); }, Qt::QueuedConnection);
}

SessionBusCheck::SessionBusCheck() {
    held = true;
    start(QDBusConnection::SessionBus, settleLimit, false);
}

SessionBusCheck::~SessionBusCheck() = default;

void SessionBusCheck::settle() {
    Bus& bus = busOf(QDBusConnection::SessionBus);
    {
        std::unique_lock lock(bus.mutex);
        if (!bus.changed.wait_for(lock, settleLimit, [&] { return bus.probed; }))
            bus.reach = Reach::Silent;
        bus.decided = true;
        if (bus.reach == Reach::Silent) {
            // Nothing in the process may start the handshake that never ends, the toolkit's
            // own questions (its accessibility bridge, its tray icon) included.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", noBus, 1);
        }
    }
    allowConnecting(bus);
    QTimer::singleShot(holdLimit, QCoreApplication::instance(), [] { release(); });
}

void SessionBusCheck::firstFrameShown() {
    release();
}

} // namespace oskeltra::dbus
