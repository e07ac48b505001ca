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

namespace {
// The worker is not waited for at the end: see EarlyMsxmlProbe::m_thread.
constexpr DWORD kProbeEndBoundMs = 1000;
}  // namespace

bool EarlyMsxmlProbe::Start() {
  if (m_started) return false;
  m_started = true;
  auto answer = std::make_shared<Answer>();
  // Its own thread: the probe initialises COM there and undoes it before the thread ends.
  if (!m_thread.Start([answer, probe = m_probe] { answer->version = probe(); }, 0, kProbeEndBoundMs)) return false;
  m_answer = std::move(answer);
  return true;
}

EarlyMsxmlProbe::Taken EarlyMsxmlProbe::Take(float* version) {
  if (!m_answer) return Taken::kNothing;
  const std::shared_ptr<Answer> answer = std::move(m_answer);
  if (m_thread.Join(m_takeBoundMs) != framework::Thread::Joined::kEnded) return Taken::kNoAnswer;
  *version = answer->version;
  return Taken::kVersion;
}

void CheckMsxmlVersion(EarlyMsxmlProbe* early) {
  float version = -1.0f;
  switch (early ? early->Take(&version) : EarlyMsxmlProbe::Taken::kNothing) {
    case EarlyMsxmlProbe::Taken::kNoAnswer:
      return;
    case EarlyMsxmlProbe::Taken::kNothing:
      version = GetMsxmlVersion();
      break;
    case EarlyMsxmlProbe::Taken::kVersion:
      break;
  }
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
