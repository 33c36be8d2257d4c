#pragma once

#include "platform/Localizable.h"

// The texts that name the computer or its system settings. Each platform set has its own;
// the build picks one (OSKELTRA_WORDING, set by cmake/platforms/<set>.cmake).
namespace oskeltra {

struct Wording {
    const char* firstChoiceDetail;
    const char* bindTitle;
    const char* defaultDeviceName; // goes to the host as the device's name, never looked up
    const char* loginNeedsApproval;
    const char* loginFailed;
};

inline constexpr Wording macosWording{
    OSKELTRA_TEXT("ui", "先选一个照片存放位置，再用手机绑定这台 Mac。"),
    OSKELTRA_TEXT("ui", "绑定这台 Mac"),
    "我的 Mac",
    OSKELTRA_TEXT("model", "请在 macOS 的「登录项」设置中允许Oskeltra自动启动。"),
    OSKELTRA_TEXT("model", "暂时无法更新登录项。请把应用放入「应用程序」文件夹，再试一次。"),
};

inline constexpr Wording linuxWording{
    OSKELTRA_TEXT("ui", "先选一个照片存放位置，再用手机绑定这台电脑。"),
    OSKELTRA_TEXT("ui", "绑定这台电脑"),
    "我的电脑",
    OSKELTRA_TEXT("model", "请在系统设置的「自启动」中允许Oskeltra登录时启动。"),
    OSKELTRA_TEXT("model", "暂时无法更新自启动项。请确认可以写入 ~/.config/autostart，再试一次。"),
};

#ifndef OSKELTRA_WORDING
#error "OSKELTRA_WORDING names the platform set's wording; the build defines it"
#endif
inline constexpr const Wording& platformWording = OSKELTRA_WORDING;

} // namespace oskeltra
