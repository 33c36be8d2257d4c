// The maintainers' log with every category on, Qt's own included: it says why a launch, a
// login-item write, the idle-sleep lock and the instance guard failed, and never carries the
// control token or an invite. With the default rules it says nothing at all.

#include "model/Texts.h"
#include "platform/linux/DbusIdleSleepInhibitor.h"
#include "platform/linux/SingleInstance.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "tests/reliability/ModelRig.h"

#include <QDBusConnection>
#include <QLoggingCategory>
#include <QString>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace oskeltra::reliability {
namespace {

using namespace std::chrono_literals;

// Every message Qt's logging hands out while it lives, with its category.
class LoggingCapture {
public:
    explicit LoggingCapture(const QString& rules) {
        QLoggingCategory::setFilterRules(rules);
        previous = qInstallMessageHandler(&LoggingCapture::collect);
    }
    ~LoggingCapture() {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
    LoggingCapture(const LoggingCapture&) = delete;
    LoggingCapture& operator=(const LoggingCapture&) = delete;

    static std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        return collected;
    }
    static bool holds(const std::string& text) {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static void collect(QtMsgType, const QMessageLogContext& context, const QString& message) {
        std::lock_guard lock(mutex);
        collected.push_back(std::string(context.category ? context.category : "") + ": " +
                            message.toStdString());
    }

    QtMessageHandler previous = nullptr;
    static inline std::mutex mutex;
    static inline std::vector<std::string> collected;

public:
    static void clear() {
        std::lock_guard lock(mutex);
        collected.clear();
    }
};

ModelRig::Options loggedTavrin(bool remote) {
    return {TAVRIN_PATH, {{"TAVRIN_PHONE_BIND", "127.0.0.1"}, {"TAVRIN_PHONE_PORT", "0"}}, remote};
}

bool loggedFrom(const char* category) {
    for (const auto& line : LoggingCapture::lines())
        if (line.rfind(std::string(category) + ": ", 0) == 0)
            return true;
    return false;
}

TEST(LoggingSecrets, EveryCategoryOnCarriesNeitherTheTokenNorTheInvite) {
    LoggingCapture::clear();
    LoggingCapture capture(QStringLiteral("*=true"));

    // A real host, through its token, then an invite on its input.
    ModelRig rig(loggedTavrin(true));
    auto& model = *rig.model;
    model.start();
    ASSERT_TRUE(spinUntil([&] { return model.status.get().has_value(); }, 10s))
        << model.error.get();
    const std::string token = model.controlToken();
    ASSERT_EQ(token.size(), 64u);
    const std::string invite = freshInvite();
    rig.desktop->inviteAnswer = invite;
    model.enterInvite();
    ASSERT_TRUE(spinUntil([&] { return model.status.get() && model.status.get()->online; }, 15s))
        << model.error.get();
    model.stop();
    ASSERT_TRUE(spinUntil([&] { return !model.recordedProcess(); }, 10s));

    // A host that cannot be run: the launcher says why.
    const std::string notExecutable = rig.base + "/not-a-program";
    std::ofstream(notExecutable) << "text\n";
    ModelRig refused({notExecutable, {}, true});
    refused.model->start();
    ASSERT_TRUE(spinUntil([&] { return !refused.model->error.get().empty(); }, 10s));
    EXPECT_EQ(refused.model->error.get(), texts::launchRefused);

    // An autostart folder that cannot be made: the login item says why.
    std::ofstream(rig.base + "/config") << "a file, not a folder\n";
    XdgAutostartLoginItem loginItem(QStringLiteral("/usr/bin/oskeltra"),
                                    QString::fromStdString(rig.base + "/config"));
    EXPECT_FALSE(loginItem.registerItem());

    // No bus to ask for the idle-sleep lock, and no folder to guard the instance in.
    DbusIdleSleepInhibitor noBus(QDBusConnection(QStringLiteral("oskeltra-no-such-bus")),
                                 QDBusConnection(QStringLiteral("oskeltra-no-such-bus")));
    EXPECT_EQ(noBus.create(texts::idleAssertionName), 0u);
    SingleInstance noGuard(QString::fromStdString(rig.base + "/config/instance"));
    EXPECT_EQ(noGuard.claim(), SingleInstance::Role::Failed);

    EXPECT_TRUE(loggedFrom("oskeltra.launch")) << "the refused launch was not explained";
    EXPECT_TRUE(loggedFrom("oskeltra.loginitem")) << "the failed write was not explained";
    EXPECT_TRUE(loggedFrom("oskeltra.dbus")) << "the missing lock was not explained";
    EXPECT_TRUE(loggedFrom("oskeltra.instance")) << "the missing guard was not explained";
    EXPECT_TRUE(LoggingCapture::holds("exec /")) << "the launch gave no reason";
    EXPECT_FALSE(LoggingCapture::holds(token)) << "the control token was logged";
    EXPECT_FALSE(LoggingCapture::holds(invite)) << "the invite was logged";
}

TEST(LoggingSecrets, SaysNothingByDefault) {
    LoggingCapture::clear();
    LoggingCapture capture{QString()};
    ModelRig rig({"/nonexistent/Tavrin", {}, true});
    const std::string notExecutable = rig.base + "/not-a-program";
    std::ofstream(notExecutable) << "text\n";
    ModelRig refused({notExecutable, {}, true});
    refused.model->start();
    ASSERT_TRUE(spinUntil([&] { return !refused.model->error.get().empty(); }, 10s));
    std::ofstream(rig.base + "/config") << "a file, not a folder\n";
    XdgAutostartLoginItem loginItem(QStringLiteral("/usr/bin/oskeltra"),
                                    QString::fromStdString(rig.base + "/config"));
    EXPECT_FALSE(loginItem.registerItem());
    for (const auto& line : LoggingCapture::lines())
        EXPECT_NE(line.rfind("oskeltra.", 0), 0u) << line;
}

} // namespace
} // namespace oskeltra::reliability
