/*
 * Wraps the real socket session so that tests can read from one shared record what was sent, how
 * many requests overlapped and how many were answered. Each session made here passes its requests
 * on unchanged and updates that record before sending and again on completion.
 */
#pragma once

#include "platform/posix/SocketHttpSessionFactory.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace oskeltra::integration {

// The application's HTTP session, with a count of what the model sends and of what is in flight.
class CountingHttpSessionFactory : public HttpSessionFactory {
public:
    struct Record {
        std::vector<HttpRequest> sent;
        int inFlight = 0;
        int mostInFlight = 0;
        int answered = 0;
        std::vector<HttpSessionConfig> configs;
    };

    std::unique_ptr<HttpSession> makeSession(const HttpSessionConfig& config) override {
        record->configs.push_back(config);
        return std::make_unique<Session>(real.makeSession(config), record);
    }

    std::shared_ptr<Record> record = std::make_shared<Record>();

private:
    class Session : public HttpSession {
    public:
        Session(std::unique_ptr<HttpSession> real, std::shared_ptr<Record> record)
            : real(std::move(real))
            , record(std::move(record)) {}

        void send(const HttpRequest& request, std::function<void(HttpResult)> done) override {
            // Recorded and counted before the real send, so the request is already in the figures
            // whenever its completion runs.
            record->sent.push_back(request);
            record->mostInFlight = std::max(record->mostInFlight, ++record->inFlight);
            // The callback holds its own reference to the record, so a late answer can still be
            // counted after the session is gone.
            real->send(request, [record = record, done = std::move(done)](HttpResult result) {
                // Lowered before `done` runs: a follow-up request sent from inside `done` goes
                // from 0 to 1 and does not look like an overlap.
                --record->inFlight;
                ++record->answered;
                done(std::move(result));
            });
        }

    private:
        std::unique_ptr<HttpSession> real;
        std::shared_ptr<Record> record;
    };

    SocketHttpSessionFactory real;
};

} // namespace oskeltra::integration
