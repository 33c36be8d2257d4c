#pragma once

namespace oskeltra {

// The application's own start-at-login registration.
class LoginItem {
public:
    enum class Status { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };
    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    virtual bool registerItem() = 0;   // false on failure
    virtual bool unregisterItem() = 0; // false on failure
};

} // namespace oskeltra
