// Wrappers of the standard controls the launcher uses.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "framework/Wnd.h"

class CButton : public CWnd {
 public:
  BOOL Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);

  UINT GetState() const;
  void SetState(BOOL highlight);
  int GetCheck() const;
  void SetCheck(int check);
  UINT GetButtonStyle() const;
  void SetButtonStyle(UINT style, BOOL redraw = TRUE);

  // Draws an owner-drawn button; the parent's WM_DRAWITEM for this button comes here.
  virtual void DrawItem(LPDRAWITEMSTRUCT item);

  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

class CStatic : public CWnd {
 public:
  BOOL Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xffff);
  HBITMAP SetBitmap(HBITMAP bitmap);
};

class CComboBox : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

  // Index of the new item, or CB_ERR / CB_ERRSPACE.
  int AddString(const std::string& text);
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);
  // Empties text when index is out of range.
  void GetLBText(int index, std::string& text) const;
  void ResetContent();
};

class CProgressCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

  void SetRange(short lower, short upper);
  void SetRange32(int lower, int upper);
  // Returns the previous position.
  int SetPos(int pos);
  int GetPos() const;
};
