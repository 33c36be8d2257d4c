#pragma once

// The shell's user-visible texts, spelled once.
namespace oskeltra::texts {

inline constexpr const char* appName = "Oskeltra";
inline constexpr const char* aboutItem = "关于Oskeltra";
inline constexpr const char* quitItem = "退出Oskeltra";
inline constexpr const char* openItem = "打开Oskeltra";
inline constexpr const char* revealItem = "打开原片文件夹";
inline constexpr const char* aboutDescription = "把手机里的照片存到自己的电脑上。";

} // namespace oskeltra::texts
