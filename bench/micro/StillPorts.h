/*
 * Lets a LibraryModel be built without a working event queue, login item or network. stillPorts()
 * bundles one new instance of each class, so two models built from separate calls share no values.
 * Work handed to the queue or to a session is dropped, so a callback passed there is never called.
 * The defaults alone keep what they are given, in memory.
 */
#pragma once

// Ports for a model that only holds values: nothing is launched, sent or stored.

#include "model/LibraryModel.h"
#include "platform/Defaults.h"
#include "platform/HttpSession.h"
#include "platform/LoginItem.h"
#include "platform/MainQueue.h"

#include <map>

namespace oskeltra::bench {

class StillQueue : public MainQueue {
public:
    void post(std::function<void()>) override {}
};

// Acts as a working store for the life of the object: a set value reads back, and setting nullopt
// erases the key.
class StillDefaults : public Defaults {
public:
    std::optional<std::string> string(const std::string& key) const override {
        auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    bool unreadable(const std::string&) const override { return false; }
    bool setString(const std::string& key, const std::optional<std::string>& value) override {
        if (value)
            values[key] = *value;
        else
            values.erase(key);
        return true;
    }

private:
    std::map<std::string, std::string> values;
};

class StillLogin : public LoginItem {
public:
    Status status() const override { return Status::NotRegistered; }
    // Reports failure, in step with a status that stays NotRegistered.
    bool registerItem() override { return false; }
    bool unregisterItem() override { return false; }
};

class StillSession : public HttpSession {
public:
    void send(const HttpRequest&, std::function<void(HttpResult)>) override {}
};

class StillHttp : public HttpSessionFactory {
public:
    std::unique_ptr<HttpSession> makeSession(const HttpSessionConfig&) override {
        return std::make_unique<StillSession>();
    }
};

inline LibraryModel::Ports stillPorts() {
    LibraryModel::Ports ports;
    ports.mainQueue = std::make_shared<StillQueue>();
    ports.defaults = std::make_shared<StillDefaults>();
    ports.loginItem = std::make_shared<StillLogin>();
    ports.http = std::make_shared<StillHttp>();
    return ports;
}

} // namespace oskeltra::bench
