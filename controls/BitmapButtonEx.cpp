#include "controls/BitmapButtonEx.h"

#include "controls/BitmapRegion.h"

BEGIN_MESSAGE_MAP(CBitmapButtonEx, CButton)
  ON_WM_ERASEBKGND()
  ON_WM_MOUSEMOVE()
END_MESSAGE_MAP()

CBitmapButtonEx::CBitmapButtonEx() = default;
CBitmapButtonEx::~CBitmapButtonEx() = default;

BOOL CBitmapButtonEx::Create(int x, int y, int width, int height, CWnd* parent, UINT id) {
  const RECT rect{x, y, x + width, y + height};
  return CButton::Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, rect, parent, id);
}

void CBitmapButtonEx::SetBitmaps(launcher::SkinBitmap (&images)[4], COLORREF colorKey) {
  ModifyStyle(BS_DEFPUSHBUTTON, BS_OWNERDRAW);
  m_colorKey = colorKey;
  HBITMAP fallback = nullptr, fallbackMask = nullptr;
  for (int i = 0; i < 4; ++i) {
    m_loaded[i].Reset(images[i].Detach());
    // Made once here: every draw of the button needs its image's mask.
    m_loadedMasks[i].Reset(launcher::KeyMask(m_loaded[i].Get(), colorKey));
    if (!fallback) {
      fallback = m_loaded[i].Get();
      fallbackMask = m_loadedMasks[i].Get();
    }
  }
  for (int i = 0; i < 4; ++i) {
    m_images[i] = m_loaded[i] ? m_loaded[i].Get() : fallback;
    m_masks[i] = m_loaded[i] ? m_loadedMasks[i].Get() : fallbackMask;
  }
  BuildRegion(m_images[kNormal], m_colorKey);
}

void CBitmapButtonEx::BuildRegion(HBITMAP image, COLORREF colorKey) {
  if (!image || !m_hWnd) return;
  // One read of the bits and one region call; the same region as cutting out every key pixel.
  HRGN region = bitmapregion::FromBitmap(image, colorKey);
  if (region && !SetWindowRgn(region, TRUE)) DeleteObject(region);
}

void CBitmapButtonEx::ResetHover() {
  if ((GetState() & BST_PUSHED) || m_tracking != 1 || m_state == kDisabled) return;
  m_tracking = 0;
  m_state = kNormal;
  DrawState();
}

void CBitmapButtonEx::DrawItem(LPDRAWITEMSTRUCT item) {
  if (item->itemState & ODS_SELECTED)
    m_state = kPressed;
  else if (item->itemState & ODS_FOCUS)
    m_state = kHover;
  else if (item->itemState & ODS_DISABLED)
    m_state = kDisabled;
  else
    m_state = kNormal;
  DrawState();
}

void CBitmapButtonEx::DrawState() {
  if (m_state < kNormal || m_state > kDisabled) m_state = kNormal;
  if (!m_hWnd) return;
  // Straight onto the window, not onto the owner-draw DC, so erasing and mouse moves draw too.
  CWindowDC dc(this);
  launcher::DrawTransparentBitmap(dc.GetSafeHdc(), m_images[m_state], 0, 0, m_colorKey, m_masks[m_state]);
}

BOOL CBitmapButtonEx::OnEraseBkgnd(CDC*) {
  DrawState();
  return TRUE;
}

void CBitmapButtonEx::OnMouseMove(UINT flags, POINT pt) {
  m_tracking = 1;
  RECT client;
  GetClientRect(&client);
  // While the button holds the capture, moves outside it are not "over the button".
  if (PtInRect(&client, pt)) {
    const int next = (flags & MK_LBUTTON) ? kPressed : kHover;
    if (next != m_state) {
      m_state = next;
      DrawState();
    }
  }
  Default();
}
