#pragma once

#include "platform/HttpSession.h"

#include <QObject>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace oskeltra {

// One QNetworkAccessManager of its own: no proxy, no cache, no cookies, no redirects,
// HTTP/1.1 only. Results reach `done` through the event loop, never once the
// session is gone.
class QtHttpSession : public HttpSession {
public:
    // Bodies longer than this are a transport failure.
    static constexpr qint64 maxBodyBytes = qint64{1024} * 1024;

    explicit QtHttpSession(const HttpSessionConfig& config);
    ~QtHttpSession() override;

    void send(const HttpRequest& request, std::function<void(HttpResult)> done) override;

private:
    struct Pending;

    void finish(QNetworkReply* reply, const std::shared_ptr<Pending>& pending);
    void deliver(std::function<void(HttpResult)> done, HttpResult result);

    HttpSessionConfig config;
    std::unique_ptr<QNetworkAccessManager> network;
    // Receiver of every reply connection and queued delivery; destroyed first.
    std::unique_ptr<QObject> context;
};

} // namespace oskeltra
