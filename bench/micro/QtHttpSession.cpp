#include "bench/micro/QtHttpSession.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>
#include <limits>

namespace oskeltra {

namespace {

// Errors Qt raises for a response that arrived whole but whose status is 4xx or 5xx.
// Everything else means no complete HTTP response: refused, reset, cut short,
// timed out, aborted, unparsable.
bool isStatusError(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::NoError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

int transferTimeout(std::chrono::milliseconds request, std::chrono::milliseconds session) {
    // Both are inactivity limits here; the tighter one wins. Qt reads 0 as "none".
    const auto limit = std::min(request, session).count();
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(limit, 1, std::numeric_limits<int>::max()));
}

} // namespace

struct QtHttpSession::Pending {
    std::function<void(HttpResult)> done;
    QByteArray body;
    bool overCap = false;
};

QtHttpSession::QtHttpSession(const HttpSessionConfig& config)
    : config(config)
    , network(std::make_unique<QNetworkAccessManager>())
    , context(std::make_unique<QObject>()) {
    // An explicit proxy keeps the application's proxy settings and the environment out.
    network->setProxy(QNetworkProxy::NoProxy);
    network->setCache(nullptr);
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    network->setStrictTransportSecurityEnabled(false);
}

QtHttpSession::~QtHttpSession() {
    // Cuts every reply connection and drops deliveries still queued, then the
    // manager takes its replies down with it.
    context.reset();
    network.reset();
}

void QtHttpSession::send(const HttpRequest& request, std::function<void(HttpResult)> done) {
    const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    // Qt also answers file: and data: addresses, some with a made-up status 200.
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        deliver(std::move(done), HttpResult{});
        return;
    }

    QNetworkRequest qrequest(url);
    for (const auto& [name, value] : request.headers)
        qrequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    qrequest.setTransferTimeout(transferTimeout(request.timeout, config.requestTimeout));
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::ManualRedirectPolicy);
    qrequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    qrequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    qrequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    qrequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    qrequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    // No body for any method, and so no content type.
    QNetworkReply* reply = nullptr;
    if (request.method == "GET")
        reply = network->get(qrequest);
    else if (request.method == "POST")
        reply = network->post(qrequest, QByteArray());
    else
        reply = network->sendCustomRequest(qrequest, QByteArray::fromStdString(request.method));

    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);

    QObject::connect(reply, &QNetworkReply::readyRead, context.get(), [reply, pending] {
        if (pending->overCap)
            return;
        pending->body += reply->readAll();
        if (pending->body.size() > maxBodyBytes) {
            pending->overCap = true;
            pending->body.clear();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, context.get(),
                     [this, reply, pending] { finish(reply, pending); });
}

void QtHttpSession::finish(QNetworkReply* reply, const std::shared_ptr<Pending>& pending) {
    reply->disconnect(context.get());
    reply->deleteLater();

    HttpResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!pending->overCap && status.isValid() && isStatusError(reply->error())) {
        pending->body += reply->readAll();
        if (pending->body.size() <= maxBodyBytes) {
            result.transportError = false;
            result.statusCode = status.toInt();
            result.body = pending->body.toStdString();
        }
    }
    pending->body.clear();
    deliver(std::move(pending->done), std::move(result));
}

void QtHttpSession::deliver(std::function<void(HttpResult)> done, HttpResult result) {
    // Always through the event loop: `done` may destroy this session.
    QMetaObject::invokeMethod(
        context.get(),
        [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
}

} // namespace oskeltra
