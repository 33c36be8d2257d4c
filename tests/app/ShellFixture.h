#pragma once

#include "app/DesktopDelegate.h"
#include "platform/linux/SingleInstance.h"
#include "platform/posix/QuitSignals.h"
#include "tests/support/Fakes.h"

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;

namespace oskeltra {

namespace shell {
inline constexpr const char* libraryRoot = "/home/anna/Pictures/Oskeltra";
inline constexpr const char* originals = "/home/anna/Pictures/Oskeltra/originals";
} // namespace shell

// A desktop's tray as the test sets it; `set` announces the change as the desktop would.
class FakeTrayProbe : public TrayProbe {
public:
    Host current() override { return host; }
    void onChange(std::function<void()> next) override { changed = std::move(next); }
    void set(Host next) {
        host = next;
        if (changed)
            changed();
    }

    Host host = Host::XEmbed;
    std::function<void()> changed;
};

// The notices asked for, as "show <body>" and "withdraw", and the one showing.
class FakeNotifier : public DesktopNotifier {
public:
    void show(const Notice& notice) override {
        calls.push_back("show " + notice.body);
        current = notice;
    }
    void withdraw() override {
        calls.push_back("withdraw");
        current.reset();
    }
    void onAction(std::function<void(Action)> next) override { chosen = std::move(next); }

    std::vector<std::string> calls;
    std::optional<Notice> current;
    std::function<void(Action)> chosen;
};

// One delegate on the fakes, with a library folder saved, wired to the application, the
// quit signals and a single-instance guard in a private runtime directory as the program
// wires it.
class ShellFixture : public ::testing::Test {
public:
    static constexpr const char* libraryRoot = shell::libraryRoot;
    static constexpr const char* originals = shell::originals;

    ShellFixture();
    ~ShellFixture() override;

    // Builds the delegate on `ports` (the harness's by default), without launching.
    void construct();
    void construct(LibraryModel::Ports ports);
    // Constructs when needed, then runs the launch sequence.
    void launch();
    // The host announces its port and answers the first status request with `folder`.
    void bringOnline(const std::string& folder = originals);

    // Runs the application's event loop, calling `trigger` from inside it, until it ends
    // or `limitMs` passes. True when the loop was ended by something other than the limit.
    bool runLoopUntilQuit(const std::function<void()>& trigger, int limitMs = 5000);

    // Makes `instance` the running one; `launchAgain` is a second launch of the program
    // against it, answered while this thread's event loop runs.
    void claimPrimary();
    SingleInstance::Role launchAgain();

    QMenu* applicationMenu() const;
    QAction* mainMenuItem(const QString& title) const;
    QAction* statusMenuItem(const QString& title) const;

    fakes::Harness h;
    std::shared_ptr<FakeTrayProbe> tray = std::make_shared<FakeTrayProbe>();
    // None unless a test sets one before constructing.
    std::shared_ptr<DesktopNotifier> notifier;
    QTemporaryDir runtime;
    SingleInstance instance{runtime.path()};
    QuitSignals quitSignals;
    std::unique_ptr<DesktopDelegate> delegate;
};

QString qs(const char* utf8);

} // namespace oskeltra
