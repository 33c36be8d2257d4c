#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>

class QSocketNotifier;

namespace oskeltra::bench {

// The least a program can do to supervise the host and follow its status: launch it, read
// its first line on the main thread, keep one socket to it, send one GET a tick and parse
// the answer as JSON. Calls `shown` with the text to show whenever it changes.
class BarePoller : public QObject {
public:
    BarePoller(std::string host, std::string dataDirectory, std::chrono::milliseconds interval,
               std::function<void(const QString&)> shown);
    ~BarePoller() override;

    // Launches the host; again after it has gone, for a restart.
    bool launch();
    // Appended to the names of the events reported from here.
    std::string suffix;
    int hostPid() const { return pid; }
    // Called at each tick, before its request goes out.
    std::function<void(int)> onTick;
    // Called with each decoded answer.
    std::function<void()> onStatus;

private:
    void readLine();
    void tick();
    bool connectSocket();
    void readAnswer();
    void closeSocket();
    void hostGone();

    std::string host;
    std::string dataDirectory;
    std::string token;
    std::function<void(const QString&)> shown;
    QTimer timer;
    int pid = -1;
    int output = -1;
    int pidfd = -1;
    int socketFd = -1;
    int port = 0;
    int ticks = 0;
    bool waiting = false;
    std::string line;
    std::string answer;
    std::string request;
    QSocketNotifier* outputNotifier = nullptr;
    QSocketNotifier* exitNotifier = nullptr;
    QSocketNotifier* socketNotifier = nullptr;
    QString lastText;
};

} // namespace oskeltra::bench
