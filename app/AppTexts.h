#pragma once

#include "platform/Localizable.h"

// The shell's user-visible texts, spelled once.
namespace oskeltra::texts {

inline constexpr const char* appName = "Oskeltra";
inline constexpr const char* aboutItem = OSKELTRA_TEXT("app", "关于Oskeltra");
inline constexpr const char* quitItem = OSKELTRA_TEXT("app", "退出Oskeltra");
inline constexpr const char* openItem = OSKELTRA_TEXT("app", "打开Oskeltra");
inline constexpr const char* revealItem = OSKELTRA_TEXT("app", "打开原片文件夹");
inline constexpr const char* aboutDescription =
    OSKELTRA_TEXT("app", "把手机里的照片存到自己的电脑上。");

} // namespace oskeltra::texts
