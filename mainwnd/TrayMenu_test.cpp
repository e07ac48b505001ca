/*
 * Runs PrepareTrayMenu on the real menu resource and compares what the menu then holds. Prepared
 * loads a fresh menu for each case, so no state carries over, and reads back text and gray flag in
 * the order the cases list them. The four cases cover each pre-download state once and both
 * visibilities.
 */
#include "mainwnd/TrayMenu.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "res/resource.h"

namespace {

struct Item {
  std::wstring text;
  bool grayed;
  bool operator==(const Item& o) const { return text == o.text && grayed == o.grayed; }
};

// The pre-download item and the show item as the menu resource 287 shows them after preparing.
std::vector<Item> Prepared(PreDownloadState state, bool visible) {
  // Loaded from the running test program, which must therefore carry the menu resource.
  HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_TRAY_MENU));
  EXPECT_NE(menu, nullptr);
  HMENU popup = GetSubMenu(menu, 0);
  PrepareTrayMenu(popup, state, visible);
  std::vector<Item> items;
  for (UINT id : {ID_TRAY_FIRST, ID_TRAY_SHOW, ID_TRAY_EXIT}) {
    wchar_t text[64] = {};
    GetMenuStringW(popup, id, text, 64, MF_BYCOMMAND);
    // For a missing id GetMenuState returns all bits set, so the item would read as grayed with
    // empty text.
    items.push_back({text, (GetMenuState(popup, id, MF_BYCOMMAND) & MF_GRAYED) != 0});
  }
  // Destroys the pop-up too, as it is a submenu of menu.
  DestroyMenu(menu);
  return items;
}

TEST(TrayMenu, TextsAndStatesByPreDownloadState) {
  const struct {
    PreDownloadState state;
    bool visible;
    std::vector<Item> items;  // pre-download, show, exit
  } cases[] = {
      {PreDownloadState::kNone, true, {{L"111", false}, {L"隐藏主窗口", false}, {L"退出更新器", false}}},
      {PreDownloadState::kRunning, false, {{L"停止预下载", false}, {L"显示主窗口", false}, {L"退出更新器", false}}},
      {PreDownloadState::kStopped, true, {{L"开始预下载", false}, {L"隐藏主窗口", false}, {L"退出更新器", false}}},
      {PreDownloadState::kFinished, false, {{L"预下载结束", true}, {L"显示主窗口", false}, {L"退出更新器", false}}},
  };
  for (const auto& c : cases) {
    const std::vector<Item> got = Prepared(c.state, c.visible);
    ASSERT_EQ(got.size(), c.items.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.items[i].text) << "state " << static_cast<int>(c.state) << " item " << i;
      EXPECT_EQ(got[i].grayed, c.items[i].grayed) << "state " << static_cast<int>(c.state) << " item " << i;
    }
  }
}

}  // namespace
