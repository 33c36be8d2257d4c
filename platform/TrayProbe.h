#pragma once

#include <functional>

namespace oskeltra {

// What the desktop offers for a tray icon, and word when that changes.
class TrayProbe {
public:
    enum class Host {
        None,           // no tray at all (GNOME without an AppIndicator extension)
        XEmbed,         // the old system tray: icons painted by the application
        StatusNotifier, // a StatusNotifierItem host: it can recolour a themed icon
    };

    virtual ~TrayProbe() = default;
    // Whether the desktop has answered yet; `changed` runs once it has.
    virtual bool known() { return true; }
    // The tray as it is now (None while not known).
    virtual Host current() = 0;
    // `changed` runs on the main thread whenever a tray may have come or gone.
    virtual void onChange(std::function<void()> changed) = 0;
};

} // namespace oskeltra
