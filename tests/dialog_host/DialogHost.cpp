// A small program that opens one of the update and settings dialogs on its own, the way the
// main window does, for the integration tests. It is copied into a test installation beside
// the reference engine and started there:
//   dialog_host skin [update] [appear]  the resource check (PrepareSkin); "update": as with "$3";
//                                       "appear": Skin.ini.appear becomes Skin.ini during the fetch
//   dialog_host server [preset N] [first 0|1]   the server selection
//   dialog_host video [modes W*H@F,...] [current F]   the video setup, fed these display modes
// It writes what the caller of each dialog would see to host_result.txt, and the resource
// check's two lines after each status message to host_status.txt. A hidden window of
// class "DialogHostProbe" answers WM_APP by writing the open dialog's state to host_state.txt.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launch/Launcher.h"
#include "config/SkinSettings.h"
#include "dialogs/CheckSkin.h"
#include "dialogs/GuiServerConfirm.h"
#include "dialogs/VideoSetupDlg.h"
#include "engine/Engine.h"
#include "engine/ServerInForce.h"
#include "framework/Framework.h"

namespace {

std::vector<video_modes::DisplayMode> g_modes;
video_modes::DisplayMode g_current{0, 0, 60};
DGuiServerConfirm* g_serverDialog = nullptr;
CVideoSetupDlg* g_videoDialog = nullptr;

// For "skin ... appear": Skin.ini shows up while the engine fetches the description (another
// process restoring it), from the prepared file Skin.ini.appear.
int FetchWhileSkinIniAppears(const char* remoteName, const char* localPath) {
  const int fetched = engine::DownFileFromVersion(remoteName, localPath);
  if (std::string(remoteName) == "Skin.ini") {
    CopyFileA((LauncherDir + "\\Skin.ini.appear").c_str(), (LauncherDir + "\\Skin.ini").c_str(), FALSE);
  }
  return fetched;
}

// Records both lines of the resource check after each status message was handled, one
// "line1|line2" per message, to host_status.txt.
LRESULT CALLBACK StatusHook(int code, WPARAM wParam, LPARAM lParam) {
  const CWPRETSTRUCT* message = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
  if (code == HC_ACTION && message->message == WM_SKINCHECK_STATUS) {
    char line1[300] = {}, line2[300] = {};
    GetDlgItemTextA(message->hwnd, CCheckSkin::IDC_LINE1, line1, sizeof(line1));
    GetDlgItemTextA(message->hwnd, CCheckSkin::IDC_LINE2, line2, sizeof(line2));
    std::ofstream(LauncherDir + "\\host_status.txt", std::ios::binary | std::ios::app)
        << line1 << "|" << line2 << "\n";
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool ScriptedModes(int index, video_modes::DisplayMode* mode) {
  if (index < 0) {
    *mode = g_current;
    return true;
  }
  if (index >= static_cast<int>(g_modes.size())) return false;
  *mode = g_modes[index];
  return true;
}

// "W*H@F,W*H@F"
void ParseModes(const std::string& text) {
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    video_modes::DisplayMode mode;
    if (std::sscanf(item.c_str(), "%d*%d@%d", &mode.width, &mode.height, &mode.frequency) == 3) {
      g_modes.push_back(mode);
    }
  }
}

void WriteFile(const char* name, const std::string& text) {
  std::ofstream(LauncherDir + "\\" + name, std::ios::binary) << text;
}

LRESULT CALLBACK ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_APP) return DefWindowProcA(hwnd, message, wParam, lParam);
  std::ostringstream state;
  if (g_serverDialog) {
    state << "names=";
    for (const std::string& name : g_serverDialog->Names()) state << name << "|";
    state << "\nselected=" << g_serverDialog->SelectedRow() << "\ntop=" << g_serverDialog->TopRow()
          << "\npredownload=" << g_serverDialog->PreDownload() << "\nneedconfirm=" << g_serverDialog->NeedConfirm()
          << "\npainted=" << g_serverDialog->RowsPainted() << "\n";
  }
  if (g_videoDialog) state << "windowed=" << (g_videoDialog->WindowedSelected() ? 1 : 0) << "\n";
  WriteFile("host_state.txt", state.str());
  return 1;
}

void CreateProbe() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = ProbeProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "DialogHostProbe";
  RegisterClassA(&wc);
  CreateWindowA("DialogHostProbe", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
}

class CDialogHostApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    std::vector<std::string> args;
    std::istringstream in(m_lpCmdLine ? m_lpCmdLine : "");
    for (std::string word; in >> word;) args.push_back(word);
    const std::string command = args.empty() ? std::string() : args[0];
    auto option = [&](const char* name, const char* fallback) {
      for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == name) return args[i + 1];
      }
      return std::string(fallback);
    };
    auto flag = [&](const char* name) {
      for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == name) return true;
      }
      return false;
    };
    const bool update = flag("update");

    // The launcher seeds with the time in seconds; openings a test makes within one second
    // must still draw different server orders.
    std::srand(static_cast<unsigned>(GetTickCount() ^ (GetCurrentProcessId() << 16)));
    launcher::GetAppDir(LauncherDir);
    SetCurrentDirectoryA(LauncherDir.c_str());
    LoadEngine("Game", LauncherDir.c_str(), "core.exe", update ? 1 : 0);
    CreateProbe();

    std::ostringstream result;
    if (command == "skin") {
      if (flag("appear")) CCheckSkin::SetFetchFunction(FetchWhileSkinIniAppears);
      SetWindowsHookExA(WH_CALLWNDPROCRET, StatusHook, nullptr, GetCurrentThreadId());
      result << "code=" << PrepareSkin(LauncherDir, update) << "\n";
    } else if (command == "server") {
      DGuiServerConfirm dialog(nullptr);
      if (option("preset", "")[0]) dialog.SetPresetIndex(std::atoi(option("preset", "-1").c_str()));
      dialog.SetSelectFirst(option("first", "1") != "0");
      g_serverDialog = &dialog;
      const INT_PTR code = dialog.DoModal();
      g_serverDialog = nullptr;
      result << "result=" << code << "\nchosen=" << dialog.GetChosenIndex() << "\n";
      if (code == IDOK) {
        const engine::ServerChoice& chosen = dialog.Chosen();
        result << "needconfirm=" << chosen.needConfirm << "\nserver=" << chosen.server << "\nport=" << chosen.port
               << "\nversionserver=" << chosen.versionServer << "\nversionport=" << chosen.versionPort
               << "\ndowntype=" << chosen.downType << "\n";
        // What the main window does with OK.
        engine::CommitServerChoice(chosen);
      }
    } else if (command == "video") {
      ParseModes(option("modes", ""));
      g_current.frequency = std::atoi(option("current", "60").c_str());
      if (option("modes", "")[0]) CVideoSetupDlg::SetDisplayModeSource(ScriptedModes);
      CVideoSetupDlg dialog("Game", nullptr);
      g_videoDialog = &dialog;
      const INT_PTR code = dialog.DoModal();
      g_videoDialog = nullptr;
      result << "result=" << code << "\n";
    } else {
      result << "unknown command\n";
    }
    WriteFile("host_result.txt", result.str());
    ReleaseEngine();
    return FALSE;
  }
};

CDialogHostApp theHost;

}  // namespace
