// A vertical scroll bar painted from the program's bitmaps: arrows (each with a pressed image), a
// track and a thumb. It takes a placeholder control's place, keeps its position within a range and
// tells its target about user actions with WM_VSCROLL.
#pragma once

#include <windows.h>

#include "controls/ScrollGeometry.h"
#include "framework/Controls.h"
#include "framework/MessageCrackers.h"

class CPicScrollBar : public CStatic {
 public:
  // Bitmap resources of the parts.
  enum : UINT {
    kUpArrow = 284,
    kUpArrowPressed = 292,
    kDownArrow = 286,
    kDownArrowPressed = 291,
    kTrack = 277,
    kThumb = 283,
  };
  // Timer ids on the control's window.
  enum : UINT_PTR { kRepeatTimer = 1, kDelayTimer = 2, kHoverTimer = 3 };

  CPicScrollBar();
  ~CPicScrollBar() override;

  // Replaces the placeholder `placeholderId` of `parent` (hidden) by this control with id `id`.
  // The style must hold SS_NOTIFY for mouse input. The parent becomes the target.
  BOOL Create(DWORD style, CWnd* parent, UINT placeholderId, UINT id);
  void SetRange(int min, int max, BOOL redraw);
  void SetLineDivisor(int n) { m_lineDivisor = n; }
  int GetPos() const { return m_pos; }

  void LineUp();
  void LineDown();
  void Paint();
  void LoadHandCursor();

  int GetLineStep() const { return m_lineStep; }
  const RECT& GetThumbRect() const { return m_thumbRect; }

 protected:
  void OnPaint();
  void OnLButtonDown(UINT flags, POINT pt);
  void OnLButtonDblClk(UINT flags, POINT pt);
  void OnLButtonUp(UINT flags, POINT pt);
  void OnMouseMove(UINT flags, POINT pt);
  void OnTimer(UINT_PTR id);
  BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  DECLARE_MESSAGE_MAP()

 private:
  scrollgeo::Layout Geometry() const;
  void PosFromThumb();
  void ThumbFromPos();
  void Notify(UINT code);
  bool InUpArrow(POINT pt) const;
  bool InDownArrow(POINT pt) const;
  bool InThumb(POINT pt) const;

  HWND m_target = nullptr;
  int m_thumbTop = 18;
  int m_partHeight = 12;
  int m_partWidth = 25;
  int m_pos = 0;
  int m_min = 0, m_max = 0;
  int m_range = 0;
  RECT m_thumbRect{-1, -1, -1, -1};
  RECT m_clientRect{0, 0, 0, 0};
  HCURSOR m_handCursor = nullptr;
  bool m_ownsCursor = false;
  int m_hover = 0;
  int m_upPressed = 0, m_downPressed = 0;
  int m_thumbGrabbed = 0;
  int m_dragging = 0;
  int m_lineStep = 0;
  int m_lineDivisor = 10;
};
