<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>app</name>
    <message>
        <source>关于Oskeltra</source>
        <translation>About Oskeltra</translation>
    </message>
    <message>
        <source>退出Oskeltra</source>
        <translation>Quit Oskeltra</translation>
    </message>
    <message>
        <source>打开Oskeltra</source>
        <translation>Open Oskeltra</translation>
    </message>
    <message>
        <source>打开原片文件夹</source>
        <translation>Open Originals Folder</translation>
    </message>
    <message>
        <source>把手机里的照片存到自己的电脑上。</source>
        <translation>Keeps the photos from your phone on your own computer.</translation>
    </message>
</context>
<context>
    <name>model</name>
    <message>
        <source>无法启动电脑端。请重新安装应用，然后重试。</source>
        <translation>The desktop service could not start. Reinstall the app, then try again.</translation>
    </message>
    <message>
        <source>照片服务已停止。请确认存放位置仍可访问，然后重试。</source>
        <translation>The photo service stopped. Make sure the storage location is still reachable, then try again.</translation>
    </message>
    <message>
        <source>照片服务启动失败。请检查文件夹权限，然后重试。</source>
        <translation>The photo service failed to start. Check the folder&apos;s permissions, then try again.</translation>
    </message>
    <message>
        <source>正在等待照片服务响应…</source>
        <translation>Waiting for the photo service to respond...</translation>
    </message>
    <message>
        <source>请粘贴完整的一次性邀请。</source>
        <translation>Paste the complete one-time invite.</translation>
    </message>
    <message>
        <source>选择照片存放位置</source>
        <translation>Choose Where to Store Photos</translation>
    </message>
    <message>
        <source>会在所选位置创建「Oskeltra」文件夹，原片和相册信息保存在里面。</source>
        <translation>An &quot;Oskeltra&quot; folder is created in the chosen location; your originals and album information are kept in it.</translation>
    </message>
    <message>
        <source>使用这个位置</source>
        <translation>Use This Location</translation>
    </message>
    <message>
        <source>输入外网试用邀请</source>
        <translation>Enter Remote Trial Invite</translation>
    </message>
    <message>
        <source>首次接入需要使用单独收到的一次性邀请。</source>
        <translation>The first connection needs the one-time invite you received separately.</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>登录时启动</source>
        <translation>Start at Login</translation>
    </message>
    <message>
        <source>请在 macOS 的「登录项」设置中允许Oskeltra自动启动。</source>
        <translation>Allow Oskeltra to open automatically in the Login Items settings of macOS.</translation>
    </message>
    <message>
        <source>暂时无法更新登录项。请把应用放入「应用程序」文件夹，再试一次。</source>
        <translation>The login item cannot be updated right now. Move the app to the Applications folder, then try again.</translation>
    </message>
    <message>
        <source>请在系统设置的「自启动」中允许Oskeltra登录时启动。</source>
        <translation>Allow Oskeltra to start at login in the Autostart section of your system settings.</translation>
    </message>
    <message>
        <source>暂时无法更新自启动项。请确认可以写入 ~/.config/autostart，再试一次。</source>
        <translation>The autostart entry cannot be updated right now. Make sure ~/.config/autostart can be written, then try again.</translation>
    </message>
    <message>
        <source>照片库正被另一个Oskeltra使用。请关闭另一个后重试。</source>
        <translation>The photo library is in use by another Oskeltra. Close the other one, then try again.</translation>
    </message>
    <message>
        <source>无法保存照片存放位置</source>
        <translation>Could Not Save the Photo Location</translation>
    </message>
    <message>
        <source>下次启动时需要重新选择。请确认可以写入 ~/.config/Oskeltra。</source>
        <translation>You will need to choose it again at the next start. Make sure ~/.config/Oskeltra can be written.</translation>
    </message>
    <message>
        <source>照片库正被电脑上的另一个用户占用。请确认只有你能访问这个文件夹，然后重试。</source>
        <translation>Another user of this computer is using the photo library. Make sure only you can access its folder, then try again.</translation>
    </message>
    <message>
        <source>无法确认Oskeltra是否已在运行：文件夹 ~/.cache/Oskeltra 无法使用。请确认它属于你并且你可以写入，然后重试。</source>
        <translation>Oskeltra cannot tell whether it is already running: the folder ~/.cache/Oskeltra cannot be used. Make sure it belongs to you and you can write to it, then try again.</translation>
    </message>
    <message>
        <source>无法使用保存的照片存放位置</source>
        <translation>The saved photo location cannot be used</translation>
    </message>
    <message>
        <source>它的路径含有无法识别的字符。请重新选择照片存放位置。</source>
        <translation>Its path holds characters that cannot be read. Choose the photo location again.</translation>
    </message>
</context>
<context>
    <name>ui</name>
    <message>
        <source>先选一个照片存放位置，再用手机绑定这台 Mac。</source>
        <translation>Choose where to store your photos, then bind this Mac with your phone.</translation>
    </message>
    <message>
        <source>绑定这台 Mac</source>
        <translation>Bind This Mac</translation>
    </message>
    <message>
        <source>先选一个照片存放位置，再用手机绑定这台电脑。</source>
        <translation>Choose where to store your photos, then bind this computer with your phone.</translation>
    </message>
    <message>
        <source>绑定这台电脑</source>
        <translation>Bind This Computer</translation>
    </message>
    <message>
        <source>远程在线</source>
        <translation>Online Remotely</translation>
    </message>
    <message>
        <source>局域网在线</source>
        <translation>Online on Local Network</translation>
    </message>
    <message>
        <source>连接中</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>照片存到自己的电脑</source>
        <translation>Photos on Your Own Computer</translation>
    </message>
    <message>
        <source>选择照片存放位置</source>
        <translation>Choose Where to Store Photos</translation>
    </message>
    <message>
        <source>在手机小程序里点「扫码绑定」，扫描这个二维码。</source>
        <translation>In the phone mini-program, tap &quot;Scan to Bind&quot; and scan this QR code.</translation>
    </message>
    <message>
        <source>正在启动照片服务…</source>
        <translation>Starting the photo service...</translation>
    </message>
    <message>
        <source>配对码已使用或过期</source>
        <translation>Pairing code used or expired</translation>
    </message>
    <message>
        <source>生成新配对码</source>
        <translation>New Pairing Code</translation>
    </message>
    <message>
        <source>复制配对码</source>
        <translation>Copy Pairing Code</translation>
    </message>
    <message>
        <source>输入试用邀请</source>
        <translation>Enter Trial Invite</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>更换存放位置</source>
        <translation>Change Location</translation>
    </message>
    <message>
        <source>打开原片文件夹</source>
        <translation>Open Originals Folder</translation>
    </message>
    <message>
        <source>登录时启动</source>
        <translation>Start at Login</translation>
    </message>
    <message>
        <source>电脑绑定二维码</source>
        <translation>Computer pairing QR code</translation>
    </message>
    <message>
        <source>这个配对码无法显示为二维码，请复制配对码。</source>
        <translation>This pairing code can&apos;t be shown as a QR code. Copy the pairing code instead.</translation>
    </message>
</context>
</TS>
