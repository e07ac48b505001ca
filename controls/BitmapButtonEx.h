// The skinned push button: an owner-drawn button that shows one of four bitmaps by state, treats
// one colour as transparent and takes the shape of its normal image.
#pragma once

#include <windows.h>

#include "config/SkinBitmap.h"
#include "framework/Controls.h"
#include "framework/Handles.h"
#include "framework/MessageCrackers.h"

class CBitmapButtonEx : public CButton {
 public:
  enum State { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };

  CBitmapButtonEx();
  ~CBitmapButtonEx() override;

  // A visible owner-drawn child with an empty caption at (x, y) of the parent's client area.
  BOOL Create(int x, int y, int width, int height, CWnd* parent, UINT id);
  // Takes the four state images (an empty one shows the first that loaded, in the order 0..3),
  // makes their key masks and shapes the button from the normal image.
  void SetBitmaps(launcher::SkinBitmap (&images)[4], COLORREF colorKey);
  // Cuts the key-coloured pixels of image out of the window region; null keeps the rectangle.
  void BuildRegion(HBITMAP image, COLORREF colorKey);
  // For the parent's mouse moves: ends the hover look once the pointer has left the button.
  void ResetHover();

  void DrawItem(LPDRAWITEMSTRUCT item) override;

  int GetDrawState() const { return m_state; }
  HBITMAP GetImage(int state) const { return state >= 0 && state < 4 ? m_images[state] : nullptr; }

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  void OnMouseMove(UINT flags, POINT pt);
  DECLARE_MESSAGE_MAP()

 private:
  void DrawState();

  COLORREF m_colorKey = 0;
  int m_state = kNormal;
  int m_tracking = 0;
  HBITMAP m_images[4] = {};              // per state; several may name the same bitmap
  framework::UniqueBitmap m_loaded[4];   // the distinct bitmaps, each deleted once
  HBITMAP m_masks[4] = {};               // the key mask of each state's image
  framework::UniqueBitmap m_loadedMasks[4];  // the masks of m_loaded
};
