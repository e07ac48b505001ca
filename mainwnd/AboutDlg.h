// The about box of the main window's system menu.
#pragma once

#include "framework/Dialog.h"

class CAboutDlg : public CDialog {
 public:
  enum { IDD = 100 };
  CAboutDlg() : CDialog(IDD) {}
};
