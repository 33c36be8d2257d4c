/*
 * Gathers the model's sentences as compile-time C strings, so callers share static pointers that
 * nobody frees. Most pass through OSKELTRA_TEXT under the context "model"; those that differ by
 * platform are taken from platformWording, which the build selects. The sleep-lock reason and the
 * device name stay outside the macro because they leave the application as they stand.
 */
#pragma once

#include "model/Wording.h"
#include "platform/Localizable.h"

// Every user-visible sentence of the model, spelled once.
namespace oskeltra::texts {

inline constexpr const char* launchRefused =
    OSKELTRA_TEXT("model", "无法启动电脑端。请重新安装应用，然后重试。");
inline constexpr const char* hostStopped =
    OSKELTRA_TEXT("model", "照片服务已停止。请确认存放位置仍可访问，然后重试。");
// Also the case of a host that runs but has not announced its port within readinessTimeout, 30000
// ms.
inline constexpr const char* startFailed =
    OSKELTRA_TEXT("model", "照片服务启动失败。请检查文件夹权限，然后重试。");
inline constexpr const char* waitingForHost = OSKELTRA_TEXT("model", "正在等待照片服务响应…");
inline constexpr const char* inviteMalformed = OSKELTRA_TEXT("model", "请粘贴完整的一次性邀请。");

inline constexpr const char* panelTitle = OSKELTRA_TEXT("model", "选择照片存放位置");
// The folder name quoted here repeats LibraryModel::libraryFolderName; change both together.
inline constexpr const char* panelMessage =
    OSKELTRA_TEXT("model", "会在所选位置创建「Oskeltra」文件夹，原片和相册信息保存在里面。");
inline constexpr const char* panelPrompt = OSKELTRA_TEXT("model", "使用这个位置");

inline constexpr const char* inviteTitle = OSKELTRA_TEXT("model", "输入外网试用邀请");
inline constexpr const char* inviteInformative =
    OSKELTRA_TEXT("model", "首次接入需要使用单独收到的一次性邀请。");
inline constexpr const char* inviteConfirm = OSKELTRA_TEXT("model", "连接");
inline constexpr const char* inviteCancel = OSKELTRA_TEXT("model", "取消");

inline constexpr const char* loginTitle = OSKELTRA_TEXT("model", "登录时启动");
// A constant initializer, so platformWording must stay constexpr.
inline constexpr const char* loginFailed = platformWording.loginFailed;
inline constexpr const char* loginNeedsApproval = platformWording.loginNeedsApproval;

inline constexpr const char* libraryInUse =
    OSKELTRA_TEXT("model", "照片库正被另一个Oskeltra使用。请关闭另一个后重试。");
inline constexpr const char* libraryHeldByAnotherUser = OSKELTRA_TEXT(
    "model", "照片库正被电脑上的另一个用户占用。请确认只有你能访问这个文件夹，然后重试。");
// The compiler joins the two adjacent literals, so the space ending the first one belongs to the
// sentence.
inline constexpr const char* instanceGuardUnusable =
    OSKELTRA_TEXT("model", "无法确认Oskeltra是否已在运行：文件夹 ~/.cache/Oskeltra "
                           "无法使用。请确认它属于你并且你可以写入，然后重试。");
inline constexpr const char* savedFolderUnreadableTitle =
    OSKELTRA_TEXT("model", "无法使用保存的照片存放位置");
inline constexpr const char* savedFolderUnreadableDetail =
    OSKELTRA_TEXT("model", "它的路径含有无法识别的字符。请重新选择照片存放位置。");
inline constexpr const char* folderNotSavedTitle = OSKELTRA_TEXT("model", "无法保存照片存放位置");
// Here the folder was chosen but its write failed, unlike the unreadable case above, where a
// stored path cannot be given back.
inline constexpr const char* folderNotSavedDetail =
    OSKELTRA_TEXT("model", "下次启动时需要重新选择。请确认可以写入 ~/.config/Oskeltra。");

// The reason the desktop shows for the sleep lock; it goes out through D-Bus as it stands.
inline constexpr const char* idleAssertionName = "Oskeltra在线等待手机上传";
inline constexpr const char* defaultDeviceName = platformWording.defaultDeviceName;

} // namespace oskeltra::texts
