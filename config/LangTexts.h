// The localized texts the launcher asks for (Updexis.ini, section LANGUAGE) with the text each
// call site shows when the key is missing, and the [info] and [LANGUAGE] key names of the
// installation check. The Windows build stores these literals in GBK.
#pragma once

namespace launcher {

struct LangText {
  const char* key;
  const char* defaultText;
};

namespace lang {

inline constexpr LangText kGameDesc = {"GAME_DESC", "Tolvane更新"};
inline constexpr LangText kCannotGetSkin = {"CANNOT_GET_SKIN", "无法获取更新程序皮肤数据, 请重新启动本程序."};
inline constexpr LangText kDownloading = {"DOWNLOADING", "正在下载.."};
inline constexpr LangText kUnpacking = {"UNPACKING", "正在释放.. "};
inline constexpr LangText kFreeMemoryMsg = {
    "FREE_MEMORY_MSG", "您计算机当前的空闲内存(最小120MB)或显存(最小30MB)容量偏低，建议稍侯启动游戏！"};
inline constexpr LangText kCommonError = {"COMMON_ERROR", "错误"};
inline constexpr LangText kSubsysInitFail = {"SUBSYS_INIT_FAIL", "不能载入updexis.dll"};
inline constexpr LangText kXmlVerCheck = {"XMLVER_CHECK",
                                          "运行游戏需要安装MSXML3.0或更高版本, 建议你下载安装新的MSXML解析器"};
inline constexpr LangText kTrayExit = {"TRAY_EXIT", "退出更新器"};
inline constexpr LangText kStartDownload = {"START_DOWNLOAD", "开始预下载"};
inline constexpr LangText kStopDownload = {"STOP_DOWNLOAD", "停止预下载"};
inline constexpr LangText kShowMain = {"SHOW_MAIN", "显示主窗口"};
inline constexpr LangText kHideMain = {"HIDE_MAIN", "隐藏主窗口"};
inline constexpr LangText kEndDownload = {"END_DOWNLOAD", "预下载结束"};
inline constexpr LangText kTrayTip = {"TRAY_TIP", "游戏正在预下载..."};
inline constexpr LangText kUnknownVersion = {"UNKNOWN_VERSION", "未知版本"};
inline constexpr LangText kCurrentVersion = {"CURRENT_VERSION", "当前版本"};
inline constexpr LangText kDownloadingPkg = {"DOWNLOADING_PKG", "正在下载更新包"};

}  // namespace lang

// Key names of Updexis.ini [info] and of the [LANGUAGE] messages of the installation check.
namespace keys {

inline constexpr char kGameName[] = "GameName";
inline constexpr char kGameCoreExeName[] = "GameCoreExeName";
inline constexpr char kGameExeName[] = "GameExeName";
inline constexpr char kGameNewExeName[] = "GameNewExeName";
inline constexpr char kLangGameName[] = "GAMENAME";
inline constexpr char kLangGameCoreExeName[] = "GAMECOREEXENAME";
inline constexpr char kErrorGameName[] = "ERRORGAMENAME";
inline constexpr char kErrorGameCoreExeName[] = "ERRORGAMECOREEXENAME";
inline constexpr char kErrorGameExeName[] = "ERRORGAMEEXENAME";
inline constexpr char kErrorGameNewExeName[] = "ERRORGAMENEWEXENAME";

}  // namespace keys
}  // namespace launcher
