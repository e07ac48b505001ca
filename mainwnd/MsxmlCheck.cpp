#include "mainwnd/MsxmlCheck.h"

#include <windows.h>
#include <msxml2.h>
#include <ole2.h>

#include <string>

#include "config/LangTexts.h"
#include "config/SkinSettings.h"
#include "mainwnd/MsxmlVersion.h"

namespace {

// Looks the class up (a text starting with "{" is a class id, anything else a program id),
// creates it in any server context, runs it and asks it for the DOM document interface.
bool CanCreateDomDocument(const std::string& progId) {
  wchar_t wide[128];
  if (!MultiByteToWideChar(CP_ACP, 0, progId.c_str(), -1, wide, 128)) return false;
  CLSID clsid;
  const HRESULT found = wide[0] == L'{' ? CLSIDFromString(wide, &clsid) : CLSIDFromProgID(wide, &clsid);
  if (FAILED(found)) return false;
  IUnknown* unknown = nullptr;
  const DWORD contexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
  if (FAILED(CoCreateInstance(clsid, nullptr, contexts, IID_IUnknown, reinterpret_cast<void**>(&unknown))) || !unknown) {
    return false;
  }
  bool created = false;
  if (SUCCEEDED(OleRun(unknown))) {
    IUnknown* document = nullptr;
    if (SUCCEEDED(unknown->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&document))) && document) {
      document->Release();
      created = true;
    }
  }
  unknown->Release();
  return created;
}

}  // namespace

float GetMsxmlVersion() {
  // Only an initialisation of our own is undone; a thread already in another mode still probes.
  const HRESULT init = CoInitialize(nullptr);
  const float version = msxml::HighestVersion(CanCreateDomDocument);
  if (init == S_OK) CoUninitialize();
  return version;
}

EarlyMsxmlProbe::~EarlyMsxmlProbe() {
  float ignored;
  Take(&ignored);
}

bool EarlyMsxmlProbe::Start() {
  if (m_started) return false;
  m_started = true;
  m_thread = CreateThread(nullptr, 0, &EarlyMsxmlProbe::Work, this, 0, nullptr);
  return m_thread != nullptr;
}

DWORD WINAPI EarlyMsxmlProbe::Work(void* self) {
  // Its own thread: the probe initialises COM there and undoes it before the thread ends.
  static_cast<EarlyMsxmlProbe*>(self)->m_version = GetMsxmlVersion();
  return 0;
}

bool EarlyMsxmlProbe::Take(float* version) {
  if (!m_thread) return false;
  WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  m_thread = nullptr;
  *version = m_version;
  return true;
}

void CheckMsxmlVersion(EarlyMsxmlProbe* early) {
  float version = -1.0f;
  if (!early || !early->Take(&version)) version = GetMsxmlVersion();
  WarnIfMsxmlTooOld(version);
}

void WarnIfMsxmlTooOld(float version) {
  if (!msxml::NeedsWarning(version)) return;
  const std::string text = launcher::GetLangText(launcher::lang::kXmlVerCheck);
  // The application's standard box: captioned with the program's name.
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string caption = path;
  caption = caption.substr(caption.find_last_of('\\') + 1);
  caption = caption.substr(0, caption.find_last_of('.'));
  ::MessageBoxA(GetActiveWindow(), text.c_str(), caption.c_str(), MB_OK);
}
