#pragma once

#include "model/Wording.h"
#include "platform/Localizable.h"

// Every user-visible text of the window, spelled once. The fixed texts are the source
// keys of QCoreApplication::translate(context, ...); the product name is shown as is.
namespace oskeltra::viewtexts {

inline constexpr const char* context = textcontexts::ui;

inline constexpr const char* productName = "Oskeltra";

inline constexpr const char* remoteOnline = OSKELTRA_TEXT("ui", "远程在线");
inline constexpr const char* localOnline = OSKELTRA_TEXT("ui", "局域网在线");
inline constexpr const char* connecting = OSKELTRA_TEXT("ui", "连接中");

inline constexpr const char* firstChoiceTitle = OSKELTRA_TEXT("ui", "照片存到自己的电脑");
inline constexpr const char* firstChoiceDetail = platformWording.firstChoiceDetail;
inline constexpr const char* chooseLocation = OSKELTRA_TEXT("ui", "选择照片存放位置");

inline constexpr const char* bindTitle = platformWording.bindTitle;
inline constexpr const char* scanInstruction =
    OSKELTRA_TEXT("ui", "在手机小程序里点「扫码绑定」，扫描这个二维码。");
inline constexpr const char* pairingNotDrawable =
    OSKELTRA_TEXT("ui", "这个配对码无法显示为二维码，请复制配对码。");
inline constexpr const char* starting = OSKELTRA_TEXT("ui", "正在启动照片服务…");
inline constexpr const char* pairingExpired = OSKELTRA_TEXT("ui", "配对码已使用或过期");
inline constexpr const char* newPairing = OSKELTRA_TEXT("ui", "生成新配对码");
inline constexpr const char* copyPairing = OSKELTRA_TEXT("ui", "复制配对码");
inline constexpr const char* enterInvite = OSKELTRA_TEXT("ui", "输入试用邀请");
inline constexpr const char* retry = OSKELTRA_TEXT("ui", "重试");
inline constexpr const char* changeLocation = OSKELTRA_TEXT("ui", "更换存放位置");
inline constexpr const char* openOriginals = OSKELTRA_TEXT("ui", "打开原片文件夹");
inline constexpr const char* startAtLogin = OSKELTRA_TEXT("ui", "登录时启动");
inline constexpr const char* pairingCodeImage = OSKELTRA_TEXT("ui", "电脑绑定二维码");

} // namespace oskeltra::viewtexts
