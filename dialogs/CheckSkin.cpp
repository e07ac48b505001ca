#include "dialogs/CheckSkin.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/TextCut.h"
#include "launch/Launcher.h"
#include "config/LangTexts.h"
#include "config/SkinArchive.h"
#include "config/SkinSettings.h"
#include "dialogs/SkinServerChoice.h"
#include "dialogs/SkinParts.h"
#include "engine/Engine.h"

namespace {

// Longest status text in bytes without the terminator; the sender cuts to it and the receiver
// reads no further.
constexpr int kStatusTextMax = 259;

int EngineFetch(const char* remoteName, const char* localPath) {
  return engine::DownFileFromVersion(remoteName, localPath);
}

// Shared by the whole process and read by the worker without a lock, so it has to be set before a
// dialog starts its thread.
CCheckSkin::FetchFunction g_fetch = EngineFetch;

std::string CurrentDirectory() {
  char buffer[MAX_PATH] = {};
  const DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
  // For a path that does not fit, the call returns the size it needs, not a copied length, so such
  // a value also falls back to ".".
  if (length == 0 || length >= MAX_PATH) return std::string(".");
  std::string directory = buffer;
  // A drive root comes back as "C:\" while other directories have no trailing backslash; dropping
  // it lets Path add exactly one.
  if (launcher::EndsWithChar(directory, '\\')) directory.pop_back();
  return directory;
}

class Worker {
 public:
  // The worker reaches its dialog only through its window: hiding, showing and the messages.
  explicit Worker(const CCheckSkin* dialog) : m_hwnd(dialog->m_hWnd), m_dir(CurrentDirectory()) {}

  // Decides by which files exist. With both present it unpacks without ever showing the window.
  // Otherwise the description is fetched first, and what follows depends on Skin.dat, then on
  // Skin.ini. Only a missing archive can lead to kSkinCheckFailed.
  int Run() {
    ::ShowWindow(m_hwnd, SW_HIDE);
    const std::string name = ChooseServer();

    const std::string skinIni = Path("Skin.ini");
    // The new description gets its own name, so a failed fetch leaves an installed Skin.ini
    // untouched and both versions can be compared.
    const std::string newSkinIni = Path("_Skin.ini");
    const std::string skinDat = Path("Skin.dat");
    const std::string res = Path("Res");

    if (Exists(skinIni) && Exists(skinDat)) {
      launcher::UnpackSkinArchive(skinDat.c_str(), res.c_str());
      return kSkinCheckInPlace;
    }

    ::ShowWindow(m_hwnd, SW_SHOW);
    Status(0, name);
    Status(1, "Skin.ini");
    const bool fetchedIni = g_fetch("Skin.ini", newSkinIni.c_str()) != 0;

    // Without an archive both fetches must succeed, since there is nothing older to fall back on.
    if (!Exists(skinDat)) {
      if (!fetchedIni) return kSkinCheckFailed;
      // An installed Skin.ini gives way: it must describe the archive fetched next.
      ReplaceWith(newSkinIni, skinIni);
      Status(1, "Skin.dat");
      if (g_fetch("Skin.dat", skinDat.c_str()) == 0) return kSkinCheckFailed;
      return UnpackInstalled(kSkinCheckFetched);
    }

    // The archive is there but its description is not: even if neither can be fetched, the
    // installed archive is unpacked.
    if (!Exists(skinIni)) {
      if (fetchedIni) {
        ReplaceWith(newSkinIni, skinIni);
        Status(1, "Skin.dat");
        // The installed archive stays when the fetch fails.
        g_fetch("Skin.dat", skinDat.c_str());
      }
      return UnpackInstalled(kSkinCheckFetched);
    }

    // Skin.ini appeared while the description was fetched.
    if (!fetchedIni) return UnpackInstalled(kSkinCheckFetched);
    // Compared before ReplaceWith, because the move overwrites the old description and takes away
    // the new one's file name.
    const bool sameVersion = launcher::GetSkinInt("Project_Info", "IniVersion") ==
                             launcher::GetNewSkinInt("Project_Info", "IniVersion");
    ReplaceWith(newSkinIni, skinIni);
    // Equal versions keep the installed archive and save the second download.
    if (sameVersion) return UnpackInstalled(kSkinCheckInPlace);
    Status(1, "Skin.dat");
    g_fetch("Skin.dat", skinDat.c_str());
    return UnpackInstalled(kSkinCheckRefreshed);
  }

  // Returns only after the dialog has handled the code, so it must be the worker's last use of the
  // window.
  void Report(int code) { ::SendMessageA(m_hwnd, WM_SKINCHECK_RESULT, static_cast<WPARAM>(code), 0); }

 private:
  std::string Path(const char* name) const { return m_dir + "\\" + name; }
  static bool Exists(const std::string& path) { return launcher::FileExists(path.c_str()); }
  // A failure is not reported: the next start sees the files as they are.
  static void ReplaceWith(const std::string& from, const std::string& to) {
    MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  void Status(WPARAM line, const std::string& text) {
    // A local buffer is enough because SendMessageA returns only after the dialog has copied the
    // text into its own string.
    char buffer[kStatusTextMax + 1];
    // The cut falls between characters, so a long name in a double-byte code page does not end in
    // half a character.
    const std::size_t length = launcher::CutAtCharBoundary(text.c_str(), text.size(), kStatusTextMax);
    text.copy(buffer, length);
    buffer[length] = '\0';
    ::SendMessageA(m_hwnd, WM_SKINCHECK_STATUS, line, reinterpret_cast<LPARAM>(buffer));
  }

  int UnpackInstalled(int code) {
    Status(2, "Skin.dat");
    launcher::UnpackSkinArchive(Path("Skin.dat").c_str(), Path("Res").c_str());
    return code;
  }

  // Picks the entry of the engine's server table, hands it to the engine and returns its name.
  std::string ChooseServer() {
    // atoi turns text that is not a number into 0, and a negative count is raised to 0 as well.
    int count = std::atoi(skin_parts::ServerTableValue("num", -1, "0", 32).c_str());
    if (count < 0) count = 0;
    // These values stand when there is no configure.ini: confirmation is on and no address is
    // preferred.
    int needConfirm = 1;
    std::string address;
    const std::string configure = Path("configure.ini");
    const bool haveConfigure = Exists(configure);
    if (haveConfigure) {
      needConfirm = launcher::ReadProfileInt(configure, "UpdateServer", "NeedConfirm", 1);
      address = launcher::ReadProfileString(configure, "UpdateServer", "VersionAddress", "", 260);
    }
    const int index = skin_server::ChooseServerIndex(
        haveConfigure, address, count, [](int i) { return skin_parts::ServerTableValue("versionserver", i, "", 256); },
        // Milliseconds since the system started, without the multimedia library, whose loading
        // (and its audio driver) would cost every start of the launcher.
        GetTickCount());

    const std::string server = skin_parts::ServerTableValue("server", index, "", 256);
    const std::string port = skin_parts::ServerTableValue("port", index, "21", 260);
    // Each version value falls back to the plain one read just before, so the order of these reads
    // matters. An entry with port 2121 and no versionport gets 2121 for both.
    const std::string versionServer = skin_parts::ServerTableValue("versionserver", index, server.c_str(), 256);
    const std::string versionPort = skin_parts::ServerTableValue("versionport", index, port.c_str(), 260);
    const std::string downType = skin_parts::ServerTableValue("downtype", index, "ftp", 101);
    const std::string name = skin_parts::ServerTableValue("name", index, "ftp", 260);
    engine::SetPatchParameter(needConfirm, server.c_str(), std::atoi(port.c_str()), versionServer.c_str(),
                              std::atoi(versionPort.c_str()), downType.c_str());
    return name;
  }

  HWND m_hwnd;
  std::string m_dir;
};

}  // namespace

DWORD WINAPI SkinCheckWorker(LPVOID dialog) {
  Worker worker(static_cast<CCheckSkin*>(dialog));
  // Run finishes all file work before Report, since handling the result closes the dialog.
  worker.Report(worker.Run());
  // Nothing of the dialog is touched after the result: the dialog may be gone already. Its
  // owner of this thread waits for it, within a bound, before the dialog goes away.
  return 0;
}

BEGIN_MESSAGE_MAP(CCheckSkin, CDialog)
  ON_MESSAGE(WM_SKINCHECK_STATUS, &CCheckSkin::OnSkinCheckStatus)
  ON_MESSAGE(WM_SKINCHECK_RESULT, &CCheckSkin::OnSkinCheckResult)
END_MESSAGE_MAP()

CCheckSkin::CCheckSkin(CWnd* parent) : CDialog(IDD, parent) {}

void CCheckSkin::SetFetchFunction(FetchFunction fetch) { g_fetch = fetch ? fetch : EngineFetch; }

CCheckSkin::FetchFunction CCheckSkin::GetFetchFunction() { return g_fetch; }

void CCheckSkin::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, IDC_LINE1, m_line1);
  DDX_Text(dx, IDC_LINE2, m_line2);
}

BOOL CCheckSkin::OnInitDialog() {
  CDialog::OnInitDialog();
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  m_worker.Start([this] { SkinCheckWorker(this); }, 0, kWorkerEndBoundMs);
  return TRUE;
}

void CCheckSkin::OnOK() {
  if (m_worker.Running()) TerminateThread(m_worker.Handle(), 0);
  ExitLauncher();
}

void CCheckSkin::OnCancel() {
  if (m_worker.Running()) return;
  CDialog::OnCancel();
}

LRESULT CCheckSkin::OnSkinCheckStatus(WPARAM wParam, LPARAM lParam) {
  const char* raw = reinterpret_cast<const char*>(lParam);
  std::string text;
  if (raw) text.assign(raw, strnlen(raw, kStatusTextMax));
  // Reads both lines back from the controls first, so that writing them out below changes only the
  // line this message is about.
  UpdateData(TRUE);
  if (wParam == 0) {
    m_line1 = text;
  } else if (wParam == 1) {
    m_line2 = launcher::GetLangText(launcher::lang::kDownloading) + text;
  } else {
    m_line2 = launcher::GetLangText(launcher::lang::kUnpacking) + text;
  }
  UpdateData(FALSE);
  return 0;
}

LRESULT CCheckSkin::OnSkinCheckResult(WPARAM wParam, LPARAM) {
  // Stored before the dialog ends; this member carries the outcome, while the IDCANCEL given to
  // EndDialog is the same for every code.
  m_resultCode = static_cast<int>(wParam);
  if (wParam == kSkinCheckFailed) {
    const std::string text = launcher::GetLangText(launcher::lang::kCannotGetSkin);
    const std::string caption = launcher::GetLangText(launcher::lang::kGameDesc);
    ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
    ExitLauncher();
  }
  EndDialog(IDCANCEL);
  return 0;
}

int PrepareSkin(const std::string& directory, bool hasUpdateCommand, EarlySkinUnpack* early) {
  const std::string skinIni = directory + "\\Skin.ini";
  const std::string skinDat = directory + "\\Skin.dat";
  bool unpacked = false;
  if (launcher::FileExists(skinIni.c_str()) && launcher::FileExists(skinDat.c_str())) {
    // Take returning true means the early unpack counts and its outcome is in unpacked, which may
    // still be false. Otherwise the archive is unpacked here.
    if (!early || !early->Take(directory, &unpacked))
      unpacked = launcher::UnpackSkinArchive(skinDat.c_str(), (directory + "\\Res").c_str());
  } else if (early) {
    early->Wait();  // the resource check below writes into the same folder
  }
  // A failed unpack falls through to the dialog, unless an update command was given.
  if (unpacked || hasUpdateCommand) return -1;
  CCheckSkin dialog(nullptr);
  dialog.DoModal();
  return dialog.m_resultCode;
}
