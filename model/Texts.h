#pragma once

// Every user-visible sentence of the model, spelled once.
namespace oskeltra::texts {

inline constexpr const char* launchRefused = "无法启动电脑端。请重新安装应用，然后重试。";
inline constexpr const char* hostStopped = "照片服务已停止。请确认存放位置仍可访问，然后重试。";
inline constexpr const char* startFailed = "照片服务启动失败。请检查文件夹权限，然后重试。";
inline constexpr const char* waitingForHost = "正在等待照片服务响应…";
inline constexpr const char* inviteMalformed = "请粘贴完整的一次性邀请。";

inline constexpr const char* panelTitle = "选择照片存放位置";
inline constexpr const char* panelMessage = "会在所选位置创建「Oskeltra」文件夹，原片和相册信息保存在里面。";
inline constexpr const char* panelPrompt = "使用这个位置";

inline constexpr const char* inviteTitle = "输入外网试用邀请";
inline constexpr const char* inviteInformative = "首次接入需要使用单独收到的一次性邀请。";
inline constexpr const char* inviteConfirm = "连接";
inline constexpr const char* inviteCancel = "取消";

inline constexpr const char* loginTitle = "登录时启动";
inline constexpr const char* loginFailed = "暂时无法更新登录项。请把应用放入「应用程序」文件夹，再试一次。";
inline constexpr const char* loginNeedsApproval = "请在 macOS 的「登录项」设置中允许Oskeltra自动启动。";

inline constexpr const char* libraryInUse = "照片库正被另一个Oskeltra使用。请关闭另一个后重试。";
inline constexpr const char* folderNotSavedTitle = "无法保存照片存放位置";
inline constexpr const char* folderNotSavedDetail =
    "下次启动时需要重新选择。请确认可以写入 ~/.config/Oskeltra。";

inline constexpr const char* idleAssertionName = "Oskeltra在线等待手机上传";
inline constexpr const char* defaultDeviceName = "我的 Mac";

} // namespace oskeltra::texts
