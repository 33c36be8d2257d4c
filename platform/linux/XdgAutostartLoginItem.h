#pragma once

#include "platform/LoginItem.h"

#include <QString>
#include <optional>

namespace oskeltra {

// Start at login through an XDG autostart entry of our own,
// `$XDG_CONFIG_HOME/autostart/oskeltra.desktop`.
class XdgAutostartLoginItem final : public LoginItem {
public:
    // `executable` goes into Exec as it is: pass the running program's real path.
    // `configHome` stands in for $XDG_CONFIG_HOME when given.
    explicit XdgAutostartLoginItem(QString executable,
                                   std::optional<QString> configHome = std::nullopt);

    Status status() const override;
    bool registerItem() override;
    bool unregisterItem() override;

    QString entryPath() const;

private:
    QString executable;
    QString autostartDirectory;
};

} // namespace oskeltra
