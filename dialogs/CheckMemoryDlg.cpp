/*
 * Measures free physical and video memory before the start and, when the figures call for a
 * warning, asks the user whether to go on. CheckMemoryBeforeStart passes the measured bytes to
 * CheckMeasuredMemory, which lets JudgeFreeMemory decide and shows the dialog just for a warning.
 * The dialog's two buttons turn into the true or false that comes back.
 */
#include "dialogs/CheckMemoryDlg.h"

#include <ddraw.h>

#include <cstddef>

#include "config/LangTexts.h"
#include "config/SkinSettings.h"
#include "dialogs/MemoryRule.h"
#include "framework/MessageCrackers.h"
#include "res/resource.h"

namespace {

const CLSID kClsidDirectDraw = {0xD7B70EE0, 0x4340, 0x11CF, {0xB0, 0x63, 0x00, 0x20, 0xAF, 0xC2, 0xCD, 0x35}};
const IID kIidDirectDraw2 = {0xB3A6F3E0, 0x2B43, 0x11CF, {0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};

static_assert(sizeof(DDCAPS_DX7) == 380, "the driver capability record of DirectDraw 7");
static_assert(offsetof(DDCAPS_DX7, dwVidMemFree) == 64, "free video memory at byte 64");

// Gives 0 when DirectDraw cannot be created or queried, which the caller cannot tell from no free
// video memory.
std::uint32_t MeasureFreeVideoMemory() {
  const HRESULT init = CoInitialize(nullptr);
  std::uint32_t result = 0;
  IDirectDraw2* directDraw = nullptr;
  if (SUCCEEDED(CoCreateInstance(kClsidDirectDraw, nullptr, CLSCTX_ALL, kIidDirectDraw2,
                                 reinterpret_cast<void**>(&directDraw))) &&
      directDraw != nullptr) {
    // An object made by CoCreateInstance must be initialised before other calls; null selects the
    // active display driver.
    directDraw->Initialize(nullptr);
    DDCAPS_DX7 caps = {};
    // GetCaps reads the size to learn which version of the record it may fill.
    caps.dwSize = sizeof caps;
    if (SUCCEEDED(directDraw->GetCaps(reinterpret_cast<LPDDCAPS>(&caps), nullptr))) result = caps.dwVidMemFree;
    // Must come before CoUninitialize, which may unload the library behind the object.
    directDraw->Release();
  }
  if (init == S_OK) CoUninitialize();
  return result;
}

}  // namespace

bool MeasureFreeMemory(std::uint32_t* freeMemory, std::uint32_t* freeVideoMemory) {
  *freeMemory = 0;
  *freeVideoMemory = 0;
  MEMORYSTATUS status = {};
  status.dwLength = sizeof status;
  static_assert(sizeof(MEMORYSTATUS) == 32, "the 32-bit memory status record");
  GlobalMemoryStatus(&status);
  // Above 4 GB the 32-bit call reports its cap, which passes the check anyway.
  *freeMemory = static_cast<std::uint32_t>(status.dwAvailPhys);
  *freeVideoMemory = MeasureFreeVideoMemory();
  return true;
}

bool CheckMeasuredMemory(std::uint32_t freeMemory, std::uint32_t freeVideoMemory) {
  const MemoryVerdict verdict = JudgeFreeMemory(freeMemory, freeVideoMemory);
  if (!verdict.warn) return true;
  CCheckMemoryDlg dialog(launcher::GetLangText(launcher::lang::kFreeMemoryMsg));
  // The figures must be set before DoModal, since OnInitDialog writes them into the controls.
  dialog.m_nFreeMemoryMb = static_cast<int>(verdict.freeMb);
  dialog.m_nFreeVideoMemoryMb = static_cast<int>(verdict.videoMb);
  // A result other than IDOK, including a dialog that fails to open, counts as giving up.
  return dialog.DoModal() == IDOK;
}

bool CheckMemoryBeforeStart() {
  std::uint32_t freeMemory = 0;
  std::uint32_t freeVideoMemory = 0;
  MeasureFreeMemory(&freeMemory, &freeVideoMemory);
  return CheckMeasuredMemory(freeMemory, freeVideoMemory);
}

CCheckMemoryDlg::CCheckMemoryDlg(const std::string& message, CWnd* parent)
    : CDialog(IDD_CHECK_MEMORY, parent), m_message(message) {}

BEGIN_MESSAGE_MAP(CCheckMemoryDlg, CDialog)
  ON_BN_CLICKED(IDC_MEMORY_CONTINUE, &CCheckMemoryDlg::OnContinue)
  ON_BN_CLICKED(IDC_MEMORY_GIVE_UP, &CCheckMemoryDlg::OnGiveUp)
END_MESSAGE_MAP()

BOOL CCheckMemoryDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_MEMORY_MESSAGE, m_message);
  SetDlgItemText(IDC_FREE_MEMORY, std::to_string(m_nFreeMemoryMb));
  SetDlgItemText(IDC_FREE_VIDEO_MEMORY, std::to_string(m_nFreeVideoMemoryMb));
  // TRUE leaves the initial focus to the dialog manager.
  return TRUE;
}

void CCheckMemoryDlg::OnContinue() { EndDialog(IDOK); }

void CCheckMemoryDlg::OnGiveUp() { EndDialog(IDCANCEL); }
