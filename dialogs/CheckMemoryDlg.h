// The memory check before a game start: measuring free memory and video memory, and the dialog
// that warns when either is low.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "framework/Dialog.h"

// Free physical memory and free video memory in bytes; either is 0 when it was not measured.
// Always true.
bool MeasureFreeMemory(std::uint32_t* freeMemory, std::uint32_t* freeVideoMemory);

// Measures and, when memory is low, asks the player. True when the game may be started.
bool CheckMemoryBeforeStart();
// The same decision for given measurements.
bool CheckMeasuredMemory(std::uint32_t freeMemory, std::uint32_t freeVideoMemory);

class CCheckMemoryDlg : public CDialog {
 public:
  explicit CCheckMemoryDlg(const std::string& message, CWnd* parent = nullptr);

  int m_nFreeMemoryMb = 0;
  int m_nFreeVideoMemoryMb = 0;

  BOOL OnInitDialog() override;

 protected:
  void OnContinue();
  void OnGiveUp();

  std::string m_message;

  DECLARE_MESSAGE_MAP()
};
