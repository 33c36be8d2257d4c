#pragma once

#include "platform/Defaults.h"

namespace oskeltra {

// QSettings of organisation and application "Oskeltra" in the native format:
// $XDG_CONFIG_HOME/Oskeltra/Oskeltra.conf on Linux.
class QtDefaults : public Defaults {
public:
    std::optional<std::string> string(const std::string& key) const override;
    bool unreadable(const std::string& key) const override;
    bool setString(const std::string& key, const std::optional<std::string>& value) override;
};

} // namespace oskeltra
