/*
 * Clicks the login checkbox in the launched window and compares the box, the model and the
 * autostart entry on disk. A temporary configuration folder is optionally prepared first, so the
 * model meets that state at startup. The model works through one XdgAutostartLoginItem, and the
 * fixture looks through a second one built from the same program and folder, so the checks do not
 * rely on the model's own word.
 */
#include "model/Texts.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "tests/app/ShellFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

namespace oskeltra {
namespace {

const QString program = QStringLiteral("/opt/oskeltra/bin/oskeltra");

// The window's "登录时启动" box on a model whose login item is the real XDG autostart entry
// in a private configuration folder.
struct LoginCase {
    const char* name;
    // Runs before the launch. Null leaves the folder empty, and the test checks for it because
    // calling an empty std::function throws.
    std::function<void(const QString& configHome)> before;
    bool checkedBefore;
    bool checkedAfter;
    bool entryAfter;
    const char* alert; // the informative text shown, or nullptr for none
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LoginCase.
void PrintTo(const LoginCase& c, std::ostream* out) {
    *out << c.name;
}

void writeEntry(const QString& configHome) {
    XdgAutostartLoginItem(program, configHome).registerItem();
}

// A plain file takes the name the folder needs, so no entry can be created beneath it. This holds
// even when the tests run as root, where removing write permission would not.
void blockAutostartFolder(const QString& configHome) {
    QFile file(configHome + QStringLiteral("/autostart"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

class LoginToggle : public ShellFixture, public ::testing::WithParamInterface<LoginCase> {
protected:
    QCheckBox* loginBox() const {
        // Matches by label, so a changed text gives nullptr; callers assert on that before using
        // the box.
        for (auto* box : delegate->mainWindow()->findChildren<QCheckBox*>())
            if (box->text() == qs("登录时启动"))
                return box;
        return nullptr;
    }
    // The window, launched on a model whose login item is `item`'s entry; its box.
    QCheckBox* launchOnTheRealEntry() {
        auto ports = h.ports();
        // Replaced before construct, which receives the ports.
        ports.loginItem = std::make_shared<XdgAutostartLoginItem>(program, configHome.path());
        construct(ports);
        launch();
        return loginBox();
    }
    // Must stay declared before item, whose initializer reads this folder's path.
    QTemporaryDir configHome;
    // The same entry, looked at from outside the model.
    XdgAutostartLoginItem item{program, configHome.path()};
};

TEST_P(LoginToggle, BoxFollowsTheRealEntry) {
    const auto& c = GetParam();
    ASSERT_TRUE(configHome.isValid());
    if (c.before)
        c.before(configHome.path());
    auto* box = launchOnTheRealEntry();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    ASSERT_TRUE(box->isEnabled());
    EXPECT_EQ(box->isChecked(), c.checkedBefore);

    QTest::mouseClick(box, Qt::LeftButton);
    // Delivers whatever the click has queued before the results are read.
    QCoreApplication::processEvents();

    EXPECT_EQ(box->isChecked(), c.checkedAfter);
    EXPECT_EQ(delegate->libraryModel().startsAtLogin.get(), c.checkedAfter);
    EXPECT_EQ(QFileInfo(item.entryPath()).isFile(), c.entryAfter);
    EXPECT_EQ(item.status() == LoginItem::Status::Enabled, c.checkedAfter);
    if (c.alert) {
        // Asserted, not expected, because the next lines index the first alert.
        ASSERT_EQ(h.desktop->alerts.size(), 1u);
        EXPECT_EQ(h.desktop->alerts[0].first, texts::loginTitle);
        EXPECT_EQ(h.desktop->alerts[0].second, c.alert);
    } else {
        EXPECT_TRUE(h.desktop->alerts.empty());
    }
    if (c.entryAfter) {
        QFile entry(item.entryPath());
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        EXPECT_TRUE(entry.readAll().contains(program.toUtf8()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginToggle,
    ::testing::Values(LoginCase{"TurnsOn", nullptr, false, true, true, nullptr},
                      LoginCase{"TurnsOff", writeEntry, true, false, false, nullptr},
                      LoginCase{"RefusedRegistrationSpringsBack", blockAutostartFolder, false,
                                false, false, texts::loginFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginToggle, OnAndOffAgainInOneRun) {
    ASSERT_TRUE(configHome.isValid());
    auto* box = launchOnTheRealEntry();
    ASSERT_NE(box, nullptr);
    // The second true shows that an entry can be registered again after it was removed.
    for (bool wanted : {true, false, true, false}) {
        SCOPED_TRACE(wanted);
        QTest::mouseClick(box, Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(box->isChecked(), wanted);
        EXPECT_EQ(item.status() == LoginItem::Status::Enabled, wanted);
    }
    EXPECT_TRUE(h.desktop->alerts.empty());
}

} // namespace
} // namespace oskeltra
