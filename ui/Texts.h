#pragma once

// Every user-visible text of the window, spelled once. The fixed texts are the source
// keys of QCoreApplication::translate("LibraryView", ...); the product name is shown as is.
namespace oskeltra::viewtexts {

inline constexpr const char* context = "LibraryView";

inline constexpr const char* productName = "Oskeltra";

inline constexpr const char* remoteOnline = "远程在线";
inline constexpr const char* localOnline = "局域网在线";
inline constexpr const char* connecting = "连接中";

inline constexpr const char* firstChoiceTitle = "照片存到自己的电脑";
inline constexpr const char* firstChoiceDetail = "先选一个照片存放位置，再用手机绑定这台 Mac。";
inline constexpr const char* chooseLocation = "选择照片存放位置";

inline constexpr const char* bindTitle = "绑定这台 Mac";
inline constexpr const char* scanInstruction = "在手机小程序里点「扫码绑定」，扫描这个二维码。";
inline constexpr const char* starting = "正在启动照片服务…";
inline constexpr const char* pairingExpired = "配对码已使用或过期";
inline constexpr const char* newPairing = "生成新配对码";
inline constexpr const char* copyPairing = "复制配对码";
inline constexpr const char* enterInvite = "输入试用邀请";
inline constexpr const char* retry = "重试";
inline constexpr const char* changeLocation = "更换存放位置";
inline constexpr const char* openOriginals = "打开原片文件夹";
inline constexpr const char* startAtLogin = "登录时启动";
inline constexpr const char* pairingCodeImage = "电脑绑定二维码";

} // namespace oskeltra::viewtexts
