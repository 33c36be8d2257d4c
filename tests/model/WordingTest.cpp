#include "model/Wording.h"

#include "model/Texts.h"
#include "ui/Texts.h"

#include <gtest/gtest.h>
#include <string_view>

namespace oskeltra {
namespace {

struct WordingCase {
    const char* name;
    const Wording& wording;
    std::string_view firstChoiceDetail, bindTitle, defaultDeviceName, loginNeedsApproval,
        loginFailed;
};

void PrintTo(const WordingCase& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const WordingCase sets[] = {
    // The macOS set, byte for byte as the window and the login-item alerts give it there.
    {"macos", macosWording,
     "先选一个照片存放位置，再用手机绑定这台 Mac。",
     "绑定这台 Mac",
     "我的 Mac",
     "请在 macOS 的「登录项」设置中允许Oskeltra自动启动。",
     "暂时无法更新登录项。请把应用放入「应用程序」文件夹，再试一次。"},
    {"linux", linuxWording,
     "先选一个照片存放位置，再用手机绑定这台电脑。",
     "绑定这台电脑",
     "我的电脑",
     "请在系统设置的「自启动」中允许Oskeltra登录时启动。",
     "暂时无法更新自启动项。请确认可以写入 ~/.config/autostart，再试一次。"},
};
// clang-format on

class PlatformWording : public ::testing::TestWithParam<WordingCase> {};

TEST_P(PlatformWording, SpellsEveryTextExactly) {
    const WordingCase& c = GetParam();
    EXPECT_EQ(c.wording.firstChoiceDetail, c.firstChoiceDetail);
    EXPECT_EQ(c.wording.bindTitle, c.bindTitle);
    EXPECT_EQ(c.wording.defaultDeviceName, c.defaultDeviceName);
    EXPECT_EQ(c.wording.loginNeedsApproval, c.loginNeedsApproval);
    EXPECT_EQ(c.wording.loginFailed, c.loginFailed);
}

INSTANTIATE_TEST_SUITE_P(Sets, PlatformWording, ::testing::ValuesIn(sets),
                         [](const auto& info) { return std::string(info.param.name); });

// On Linux no text names the Mac or macOS, the fault the Linux set mends.
TEST(LinuxWording, NamesNeitherTheMacNorMacos) {
    for (std::string_view text :
         {linuxWording.firstChoiceDetail, linuxWording.bindTitle, linuxWording.defaultDeviceName,
          linuxWording.loginNeedsApproval, linuxWording.loginFailed})
        EXPECT_EQ(text.find("Mac"), std::string_view::npos) << text;
}

// The build's platform set chooses the wording, and every named constant follows it.
TEST(PlatformWordingChoice, TheBuildsPlatformSetChoosesItsWording) {
    const Wording* expected = nullptr;
    for (const WordingCase& c : sets)
        if (std::string_view(c.name) == OSKELTRA_PLATFORM_NAME)
            expected = &c.wording;
    ASSERT_NE(expected, nullptr) << "no wording for " << OSKELTRA_PLATFORM_NAME;
    EXPECT_EQ(&platformWording, expected);
    EXPECT_EQ(viewtexts::firstChoiceDetail, expected->firstChoiceDetail);
    EXPECT_EQ(viewtexts::bindTitle, expected->bindTitle);
    EXPECT_EQ(texts::defaultDeviceName, expected->defaultDeviceName);
    EXPECT_EQ(texts::loginNeedsApproval, expected->loginNeedsApproval);
    EXPECT_EQ(texts::loginFailed, expected->loginFailed);
}

} // namespace
} // namespace oskeltra
