/*
 * The constructor selects a bitmap when its GDI steps succeed, and the destructor copies it out,
 * deselects it and then deletes it; the target DC is held by pointer and must outlive the buffer.
 */
#include "controls/MemDC.h"

CMemDC::CMemDC(CDC* target, const RECT& rect) : m_target(target), m_rect(rect) {
  if (!target || !target->GetSafeHdc()) return;
  if (!CreateCompatibleDC(target)) return;
  m_bitmap = ::CreateCompatibleBitmap(target->GetSafeHdc(), rect.right - rect.left, rect.bottom - rect.top);
  if (m_bitmap) m_oldBitmap = SelectObject(m_bitmap);
}

CMemDC::~CMemDC() {
  if (!m_hDC) return;
  if (m_bitmap) {
    ::BitBlt(m_target->GetSafeHdc(), m_rect.left, m_rect.top, m_rect.right - m_rect.left,
             m_rect.bottom - m_rect.top, m_hDC, m_rect.left, m_rect.top, SRCCOPY);
    SelectObject(m_oldBitmap);
    ::DeleteObject(m_bitmap);
  }
  DeleteDC();
}
