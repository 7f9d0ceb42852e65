<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CountdownWindow</name>
    <message>
        <source>倒计时</source>
        <translation>Countdown</translation>
    </message>
</context>
<context>
    <name>CrashHandler</name>
    <message>
        <source>Quillon碰到错误，给您带来的不便，我们深表歉意！</source>
        <translation>Quillon ran into an error. We are sorry for the trouble!</translation>
    </message>
</context>
<context>
    <name>CustomTitleBar</name>
    <message>
        <source>设置</source>
        <translation>Setup</translation>
    </message>
    <message>
        <source>打开设置</source>
        <translation>Open the settings</translation>
    </message>
    <message>
        <source>帮助与反馈</source>
        <translation>Help and feedback</translation>
    </message>
    <message>
        <source>最小化</source>
        <translation>Minimize</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>HelpDialog</name>
    <message>
        <source>使用帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>:/help/help_zh.html</source>
        <comment>the help page of this language</comment>
        <translation>:/help/help_en.html</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>录制模式</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>录制声音</source>
        <translation>Sound</translation>
    </message>
    <message>
        <source>画质</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>时长：</source>
        <translation>Time:</translation>
    </message>
    <message>
        <source>全屏</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>区域</source>
        <translation>Region</translation>
    </message>
    <message>
        <source>系统声音</source>
        <translation>System</translation>
    </message>
    <message>
        <source>麦克风</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>麦和系统声音</source>
        <translation>Both</translation>
    </message>
    <message>
        <source>不录声音</source>
        <translation>No sound</translation>
    </message>
    <message>
        <source>原画</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>超清</source>
        <translation>1080p</translation>
    </message>
    <message>
        <source>高清</source>
        <translation>720p</translation>
    </message>
    <message>
        <source>标清</source>
        <translation>480p</translation>
    </message>
    <message>
        <source>录制</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>列表</source>
        <translation>List</translation>
    </message>
    <message>
        <source>文件存储路径不存在！</source>
        <translation>The save folder does not exist!</translation>
    </message>
    <message>
        <source>磁盘空间不足10M，请清理磁盘!</source>
        <translation>Under 10 MB of disk space left!</translation>
    </message>
    <message>
        <source>找不到显示屏幕</source>
        <translation>No screen found</translation>
    </message>
    <message>
        <source>磁盘不足10M，停止录制</source>
        <translation>Under 10 MB free, recording stopped</translation>
    </message>
    <message>
        <source>文件不存在，可能已被移动或删除</source>
        <translation>The file is gone: moved or deleted</translation>
    </message>
    <message>
        <source>无法播放：找不到可以打开视频的程序</source>
        <translation>Cannot play: no program opens videos</translation>
    </message>
    <message>
        <source>无法打开文件位置：找不到文件管理器</source>
        <translation>Cannot open the folder: no file manager</translation>
    </message>
    <message>
        <source>删除失败：文件正在使用或没有权限</source>
        <translation>Delete failed: in use or no permission</translation>
    </message>
    <message>
        <source>文件名不能为空</source>
        <translation>The name cannot be empty</translation>
    </message>
    <message>
        <source>文件名不能包含路径</source>
        <translation>The name cannot hold a path</translation>
    </message>
    <message>
        <source>文件已存在</source>
        <translation>The file already exists</translation>
    </message>
    <message>
        <source>重命名失败</source>
        <translation>Rename failed</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>打开文件位置</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>反馈</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>QQ交流群</source>
        <translation>QQ group</translation>
    </message>
    <message>
        <source>打开主面板</source>
        <translation>Open window</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>%1与系统其他热键有冲突</source>
        <translation>%1 is already in use</translation>
    </message>
    <message>
        <source>正在保存录制文件</source>
        <translation>Saving the recording</translation>
    </message>
    <message>
        <source>录制整个屏幕或选定的区域</source>
        <translation>Record a whole screen or a region</translation>
    </message>
    <message>
        <source>录制哪些声音</source>
        <translation>Which sound to record</translation>
    </message>
    <message>
        <source>录制画面的清晰度</source>
        <translation>Resolution of the recording</translation>
    </message>
    <message>
        <source>开始/暂停录制</source>
        <translation>Start/pause recording</translation>
    </message>
    <message>
        <source>停止录制</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>使用帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>确定删除“%1”吗？</source>
        <translation>Delete “%1”?</translation>
    </message>
    <message>
        <source>开始录制</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>已暂停</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>录制中</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>暂停录制</source>
        <translation>Pause recording</translation>
    </message>
    <message>
        <source>继续录制</source>
        <translation>Resume recording</translation>
    </message>
    <message>
        <source>窗口</source>
        <translation>Window</translation>
    </message>
    <message>
        <source>没有可录制的窗口</source>
        <translation>There is no window to record</translation>
    </message>
    <message>
        <source>系统声音</source>
        <comment>sound meter</comment>
        <translation>System</translation>
    </message>
    <message>
        <source>麦克风</source>
        <comment>sound meter</comment>
        <translation>Mic</translation>
    </message>
</context>
<context>
    <name>MessageDialog</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>MissingSoundMessage</name>
    <message>
        <source>找不到声音设备，将只录制画面</source>
        <translation>No sound device: screen only</translation>
    </message>
    <message>
        <source>找不到系统声音设备，将录制画面和麦克风</source>
        <translation>No system sound: screen and mic only</translation>
    </message>
    <message>
        <source>找不到声音设备（系统声音），将只录制画面</source>
        <translation>No system sound: screen only</translation>
    </message>
    <message>
        <source>找不到麦克风，将录制画面和系统声音</source>
        <translation>No microphone: screen and sound only</translation>
    </message>
    <message>
        <source>找不到声音设备（麦克风），将只录制画面</source>
        <translation>No microphone: screen only</translation>
    </message>
</context>
<context>
    <name>MonitorPreviewDialog</name>
    <message>
        <source>请选择屏幕</source>
        <translation>Choose a screen</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>选择显示器</source>
        <translation>Choose a monitor</translation>
    </message>
</context>
<context>
    <name>PortalShortcuts</name>
    <message>
        <source>开始/暂停录制</source>
        <translation>Start/pause recording</translation>
    </message>
    <message>
        <source>停止录制</source>
        <translation>Stop recording</translation>
    </message>
</context>
<context>
    <name>RecordFailureMessage</name>
    <message>
        <source>录制失败：无法在保存目录中创建文件</source>
        <translation>Failed: cannot create the file</translation>
    </message>
    <message>
        <source>录制失败：无法捕获屏幕画面</source>
        <translation>Failed: cannot capture the screen</translation>
    </message>
    <message>
        <source>录制失败：视频编码出错</source>
        <translation>Failed: video encoding error</translation>
    </message>
    <message>
        <source>录制失败：声音编码出错</source>
        <translation>Failed: sound encoding error</translation>
    </message>
    <message>
        <source>录制失败：无法写入文件</source>
        <translation>Failed: cannot write the file</translation>
    </message>
    <message>
        <source>录制失败：文件已存在</source>
        <translation>Failed: the file already exists</translation>
    </message>
    <message>
        <source>录制失败：录制区域超出屏幕</source>
        <translation>Failed: the region is off the screen</translation>
    </message>
    <message>
        <source>录制失败：保存目录已被删除</source>
        <translation>Failed: the save folder was deleted</translation>
    </message>
    <message>
        <source>录制失败：录制的文件已被删除</source>
        <translation>Failed: the file was deleted</translation>
    </message>
    <message>
        <source>录制失败：共享的屏幕没有送来画面</source>
        <translation>Failed: the shared screen sent nothing</translation>
    </message>
    <message>
        <source>录制已停止：屏幕共享已结束</source>
        <translation>Stopped: screen sharing ended</translation>
    </message>
    <message>
        <source>录制失败</source>
        <translation>Recording failed</translation>
    </message>
    <message>
        <source>录制失败：无法录制所选窗口</source>
        <translation>Failed: the window cannot be recorded</translation>
    </message>
    <message>
        <source>录制已停止：录制的窗口已关闭</source>
        <translation>Stopped: the window was closed</translation>
    </message>
</context>
<context>
    <name>RecordingBar</name>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>暂停或继续录制</source>
        <translation>Pause or resume recording</translation>
    </message>
    <message>
        <source>停止录制</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
</context>
<context>
    <name>RecordingController</name>
    <message>
        <source>正在录制屏幕</source>
        <translation>Recording the screen</translation>
    </message>
</context>
<context>
    <name>RecordingsModel</name>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>更多</source>
        <translation>More</translation>
    </message>
</context>
<context>
    <name>RegionRecordDialog</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>开启录制后，自动隐藏到任务栏</source>
        <translation>Hide to the tray when recording starts</translation>
    </message>
    <message>
        <source>显示鼠标指针</source>
        <translation>Show the pointer</translation>
    </message>
    <message>
        <source>关闭主窗口时：</source>
        <translation>On closing:</translation>
    </message>
    <message>
        <source>隐藏到任务栏</source>
        <translation>Hide to tray</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>界面语言：</source>
        <translation>Language:</translation>
    </message>
    <message>
        <source>重启后生效</source>
        <translation>Takes effect after restart</translation>
    </message>
    <message>
        <source>视频帧率：</source>
        <translation>FPS:</translation>
    </message>
    <message>
        <source>音频码率：</source>
        <translation>Bit rate:</translation>
    </message>
    <message>
        <source>音频采样率：</source>
        <translation>Sample rate:</translation>
    </message>
    <message>
        <source>保存到文件夹：</source>
        <translation>Save to:</translation>
    </message>
    <message>
        <source>更改</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>画面静止时省略重复帧（文件更小，部分剪辑软件不支持）</source>
        <translation>Skip repeated frames of a still picture (smaller files; not all editors)</translation>
    </message>
    <message>
        <source>文字：</source>
        <translation>Text:</translation>
    </message>
    <message>
        <source>修改字体</source>
        <translation>Font...</translation>
    </message>
    <message>
        <source>字体：</source>
        <translation>Font:</translation>
    </message>
    <message>
        <source>颜色:</source>
        <translation>Color:</translation>
    </message>
    <message>
        <source>修改颜色</source>
        <translation>Color...</translation>
    </message>
    <message>
        <source>开始/暂停：</source>
        <translation>Start/pause:</translation>
    </message>
    <message>
        <source>停止录制：</source>
        <translation>Stop:</translation>
    </message>
    <message>
        <source>邮箱:     </source>
        <translation>Email:     </translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>通用</source>
        <translation>General</translation>
    </message>
    <message>
        <source>录制</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>水印</source>
        <translation>Watermark</translation>
    </message>
    <message>
        <source>快捷键</source>
        <translation>Hot keys</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>System</translation>
    </message>
    <message>
        <source>开始录制时把主窗口隐藏到任务栏</source>
        <translation>Hide the window to the tray when a recording starts</translation>
    </message>
    <message>
        <source>在录制的画面中显示鼠标指针</source>
        <translation>Show the mouse pointer in the recording</translation>
    </message>
    <message>
        <source>关闭主窗口后程序留在任务栏中</source>
        <translation>Closing the window keeps the program in the tray</translation>
    </message>
    <message>
        <source>关闭主窗口时退出程序</source>
        <translation>Closing the window quits the program</translation>
    </message>
    <message>
        <source>程序文字的语言，下次启动时生效</source>
        <translation>The program&apos;s language, taken at the next start</translation>
    </message>
    <message>
        <source>每秒录制的画面数</source>
        <translation>Pictures recorded per second</translation>
    </message>
    <message>
        <source>声音的码率：越高音质越好，文件越大</source>
        <translation>Sound bit rate: higher sounds better, files get bigger</translation>
    </message>
    <message>
        <source>声音的采样率</source>
        <translation>Sound sample rate</translation>
    </message>
    <message>
        <source>录制文件保存的文件夹</source>
        <translation>The folder recordings are saved in</translation>
    </message>
    <message>
        <source>选择保存录制文件的文件夹</source>
        <translation>Choose the folder for recordings</translation>
    </message>
    <message>
        <source>在文件管理器中打开这个文件夹</source>
        <translation>Open this folder in the file manager</translation>
    </message>
    <message>
        <source>画面不变时不写入重复的帧</source>
        <translation>Write no repeated frames while the picture stays still</translation>
    </message>
    <message>
        <source>显示在录制画面上的文字，留空则不加水印</source>
        <translation>Text shown on the recording; empty for none</translation>
    </message>
    <message>
        <source>选择水印文字的字体</source>
        <translation>Choose the watermark&apos;s font</translation>
    </message>
    <message>
        <source>选择水印文字的颜色</source>
        <translation>Choose the watermark&apos;s color</translation>
    </message>
    <message>
        <source>开始/暂停录制的热键</source>
        <translation>Hot key to start/pause recording</translation>
    </message>
    <message>
        <source>停止录制的热键</source>
        <translation>Hot key to stop recording</translation>
    </message>
    <message>
        <source>录制时显示计时、暂停和停止按钮</source>
        <translation>Show time, pause and stop while recording</translation>
    </message>
    <message>
        <source>显示录制控制条</source>
        <translation>Show recording bar</translation>
    </message>
    <message>
        <source>开始前倒计时：</source>
        <translation>Countdown:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>3 秒</source>
        <translation>3 s</translation>
    </message>
    <message>
        <source>5 秒</source>
        <translation>5 s</translation>
    </message>
    <message>
        <source>已被“%1”使用</source>
        <translation>Used by “%1”</translation>
    </message>
    <message>
        <source>已被其他程序占用</source>
        <translation>Taken by another program</translation>
    </message>
    <message>
        <source>在录制的画面中用浅色圆圈标出鼠标指针</source>
        <translation>Marks the pointer with a soft circle in the recording</translation>
    </message>
    <message>
        <source>突出显示鼠标</source>
        <translation>Highlight pointer</translation>
    </message>
    <message>
        <source>按下鼠标按键时在该处画出扩散的圆环（左键红色，右键蓝色）</source>
        <translation>Draws a growing ring where a button is pressed (left red, right blue)</translation>
    </message>
    <message>
        <source>显示鼠标点击</source>
        <translation>Show clicks</translation>
    </message>
    <message>
        <source>桌面门户不告知鼠标按键，无法显示点击</source>
        <translation>The desktop portal gives no button state: clicks cannot be shown</translation>
    </message>
    <message>
        <source>同时录制系统声音和麦克风时，混音之后再把两者各存为一条音轨，便于剪辑时单独调节；只录一种声音时文件不变</source>
        <translation>When both system sound and microphone are recorded, each also gets a track of its own after the mix, to adjust apart when editing; with one source the file is unchanged</translation>
    </message>
    <message>
        <source>分轨录制声音</source>
        <translation>Separate sound tracks</translation>
    </message>
</context>
<context>
    <name>SoundMeter</name>
    <message>
        <source>没有找到设备</source>
        <translation>No device found</translation>
    </message>
    <message>
        <source>设备：%1</source>
        <translation>Device: %1</translation>
    </message>
</context>
<context>
    <name>SoundTrackNames</name>
    <message>
        <source>系统声音</source>
        <translation>System sound</translation>
    </message>
    <message>
        <source>麦克风</source>
        <translation>Microphone</translation>
    </message>
</context>
<context>
    <name>WindowChooserDialog</name>
    <message>
        <source>请选择窗口</source>
        <translation>Choose a window</translation>
    </message>
    <message>
        <source>选择窗口</source>
        <translation>Choose a window</translation>
    </message>
</context>
</TS>
