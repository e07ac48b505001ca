/*
 * Takes the launcher process from start to cleanup, nearly all of it inside InitInstance. The
 * order carries the data: LauncherDir is found first, CheckInstallation reads the names the engine
 * load needs, and ParseCommandLine sets the fields that later choose between the main window and
 * the compact start. Only then are the engine loaded and the single registration claimed.
 * InitInstance returns FALSE on each path, the main window having already run modally inside it.
 */
#include "app/ZendorClientApp.h"

#include <commctrl.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/RemoveTree.h"
#include "launch/CommandLine.h"
#include "launch/InstanceBlock.h"
#include "launch/Launcher.h"
#include "launch/Process.h"
#include "launch/SelfReplace.h"
#include "config/LangTexts.h"
#include "config/SkinSettings.h"
#include "config/StartupTrace.h"
#include "dialogs/CommonUpdateDlg.h"
#include "dialogs/EarlySkinUnpack.h"
#include "launch/Watchdog.h"
#include "mainwnd/MsxmlCheck.h"
#include "mainwnd/ZendorClientDlg.h"
#include "engine/Engine.h"
#include "framework/MessageCrackers.h"


CZendorClientApp theApp;

namespace {

std::string LanguageText(const char* key) {
  return launcher::ReadProfileString(LauncherDir + "\\Updexis.ini", "LANGUAGE", key, "", 260);
}

// Never returns, so the checks in CheckInstallation can go on without testing a value again.
[[noreturn]] void FailInstallation(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), "错误", MB_OK);
  ExitLauncher();
}

// Only ordinary starts and the markers of a running launcher take the registration; "$1" and
// "$3" starts (and any other "$" start) run beside the registered launcher.
bool TakesRegistration(const char* commandLine) {
  if (commandLine == nullptr || commandLine[0] != '$') return true;
  // strchr also matches the terminating zero, so a bare "$" would pass without the second test.
  // "$4" gives true, "$3" and "$" give false.
  return std::strchr("2456", commandLine[1]) != nullptr && commandLine[1] != '\0';
}

}  // namespace

BEGIN_MESSAGE_MAP(CZendorClientApp, CWinApp)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CZendorClientApp::CZendorClientApp() = default;
CZendorClientApp::~CZendorClientApp() = default;

int CZendorClientApp::ExitInstance() { return CWinApp::ExitInstance(); }

// The first failed check ends the process, so each later step can build on the earlier values:
// corePath is made from a gameDir already found. The last two names are only required to be
// non-empty; no path is tested for them.
void CZendorClientApp::CheckInstallation() {
  using namespace launcher::keys;
  GameName = ReadInfoValue(kGameName);
  if (GameName.empty()) FailInstallation(LanguageText(kLangGameName));
  const std::string gameDir = LauncherDir + "\\" + GameName;
  if (!launcher::FileExists(gameDir.c_str())) FailInstallation(gameDir + LanguageText(kErrorGameName));

  GameCoreExeName = ReadInfoValue(kGameCoreExeName);
  if (GameCoreExeName.empty()) FailInstallation(LanguageText(kLangGameCoreExeName));
  const std::string corePath = gameDir + "\\" + GameCoreExeName;
  if (!launcher::FileExists(corePath.c_str())) FailInstallation(corePath + LanguageText(kErrorGameCoreExeName));

  GameExeName = ReadInfoValue(kGameExeName);
  if (GameExeName.empty()) FailInstallation(LanguageText(kErrorGameExeName));

  GameNewExeName = ReadInfoValue(kGameNewExeName);
  if (GameNewExeName.empty()) FailInstallation(LanguageText(kErrorGameNewExeName));
}

// A "replace 1" start does its step and returns false, so InitInstance stops before the engine is
// loaded. "Replace 2" cleans up and then continues as an ordinary start.
bool CZendorClientApp::ParseCommandLine() {
  const launcher::LaunchParameters p = launcher::ParseLaunchParameters(m_lpCmdLine);
  switch (p.marker) {
    case launcher::LaunchMarker::kReplace1:
      GameArgs = p.gameArgs;
      RunReplaceStep(ReplacementFilesOf(*this), GameArgs);
      return false;
    case launcher::LaunchMarker::kReplace2:
      RunCleanupStep(ReplacementFilesOf(*this));
      GameArgs = p.gameArgs;
      return true;
    case launcher::LaunchMarker::kUpdateCommand:
      HasUpdateCommand = 1;
      std::memcpy(UpdateCommandText, p.updateCommandText.c_str(), p.updateCommandText.size() + 1);
      // An update start with an empty command has nothing to carry out, so the process ends.
      return !p.updateCommandText.empty();
    case launcher::LaunchMarker::kCompact1:
      // Any value other than kMainWindow sends InitInstance to RunCompactStart instead of the main
      // dialog.
      CompactMode = CompactKind::kUpdate;
      GameArgs = p.gameArgs;
      return true;
    case launcher::LaunchMarker::kCompact2:
      CompactMode = CompactKind::kTrial;
      GameArgs = p.gameArgs;
      return true;
    case launcher::LaunchMarker::kRestart:
    case launcher::LaunchMarker::kNone:
      GameArgs = p.gameArgs;
      return true;
  }
  return true;
}

BOOL CZendorClientApp::InitInstance() {
  launcher::TraceStage("app");
  RestrictDllSearchPath();
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  std::srand(static_cast<unsigned>(std::time(nullptr)));
  if (!launcher::GetAppDir(LauncherDir)) return FALSE;
  LauncherDirectory = LauncherDir;
  // The end of InitInstance clears this folder too, but early returns skip that; clearing it here
  // removes what such a run left.
  launcher::RemoveTree(LauncherDir + "\\Res\\");

  CheckInstallation();
  if (!ParseCommandLine()) return FALSE;
  // Must follow ParseCommandLine, which fills GameArgs.
  FinishInterruptedReplacement(ReplacementFilesOf(*this), GameArgs, RecoveryScopeOf(m_lpCmdLine));

  AfxEnableControlContainer();
  launcher::TraceStage("engine-load");
  if (!LoadEngineWithinBound(GameName.c_str(), LauncherDir.c_str(), GameCoreExeName.c_str(), HasUpdateCommand)) {
    MessageBoxA(nullptr, launcher::GetLangText(launcher::lang::kSubsysInitFail).c_str(),
                launcher::GetLangText(launcher::lang::kCommonError).c_str(), MB_OK);
    return FALSE;
  }

  // Another launcher is registered, or wins the registration at the same moment: give way.
  if (InstanceBlock.OwnerProcessId != 0 ||
      (TakesRegistration(m_lpCmdLine) && !RegisterInstance(GetCurrentProcessId()))) {
    EnumWindows(ActivateOwnerWindows, 0);
    return FALSE;
  }

  launcher::TraceStage("engine-ready");
  if (CompactMode == CompactKind::kMainWindow) {
    // The XML parser is probed and the skin unpacked while the window is made from its template.
    EarlyMsxmlProbe earlyMsxml;
    earlyMsxml.Start();
    EarlySkinUnpack earlySkin;
    earlySkin.Start(LauncherDir, CZendorClientDlg::ButtonImageNames());
    // Declared after the probe and the unpacker, so it is destroyed before them; it is handed
    // pointers to both.
    CZendorClientDlg dialog(*this, nullptr);
    dialog.SetEarlyMsxmlProbe(&earlyMsxml);
    dialog.SetEarlySkinUnpack(&earlySkin);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    // The dialog lives on the stack, so the pointer is cleared before it goes out of scope.
    m_pMainWnd = nullptr;
  } else if (!RunCompactStart(*this, *this)) {
    return FALSE;
  }

  // Released before the deletions below, because Windows will not normally delete files that are
  // still in use.
  ReleaseEngineWithinBound();
  launcher::RemoveTree(LauncherDir + "\\Temp\\");
  launcher::RemoveTree(LauncherDir + "\\BTTemp\\");
  launcher::RemoveTree(LauncherDir + "\\Res\\");
  DeleteFileA((LauncherDir + "\\remoteversion.dat").c_str());
  return FALSE;
}
