/*
 * Rewrites the tray menu's items in place by command id, choosing their texts from the
 * pre-download state and the window's visibility.
 */
#include "mainwnd/TrayMenu.h"

#include "config/LangTexts.h"
#include "config/SkinSettings.h"
#include "res/resource.h"

namespace {

void SetItem(HMENU popup, UINT id, const launcher::LangText& text, UINT extraFlags = 0) {
  // The second id keeps the item's command, and leaving out MF_GRAYED enables an item that was
  // grayed earlier.
  ModifyMenuA(popup, id, MF_BYCOMMAND | MF_STRING | extraFlags, id, launcher::GetLangText(text).c_str());
}

}  // namespace

void PrepareTrayMenu(HMENU popup, PreDownloadState preDownloadState, bool windowVisible) {
  using namespace launcher::lang;
  SetItem(popup, ID_TRAY_EXIT, kTrayExit);
  if (preDownloadState == PreDownloadState::kRunning) SetItem(popup, ID_TRAY_FIRST, kStopDownload);
  if (preDownloadState == PreDownloadState::kStopped) SetItem(popup, ID_TRAY_FIRST, kStartDownload);
  SetItem(popup, ID_TRAY_SHOW, windowVisible ? kHideMain : kShowMain);
  if (preDownloadState == PreDownloadState::kFinished) SetItem(popup, ID_TRAY_FIRST, kEndDownload, MF_GRAYED);
}
