#pragma once

#include <optional>
#include <string>

namespace oskeltra {

// The per-user settings store.
class Defaults {
public:
    virtual ~Defaults() = default;
    virtual std::optional<std::string> string(const std::string& key) const = 0;
    // True when `key` holds a value the store cannot give back byte for byte (`string`
    // then gives nothing for it).
    virtual bool unreadable(const std::string& key) const = 0;
    // nullopt removes the key. Flushed to disk before returning; false when the write did
    // not reach the disk.
    virtual bool setString(const std::string& key, const std::optional<std::string>& value) = 0;
};

} // namespace oskeltra
