// A back buffer: a memory DC of a rectangle that copies itself onto its target when destroyed.
#pragma once

#include <windows.h>

#include "framework/DC.h"

class CMemDC : public CDC {
 public:
  CMemDC(CDC* target, const RECT& rect);
  ~CMemDC() override;

  const RECT& Rect() const { return m_rect; }

 private:
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_oldBitmap = nullptr;
  CDC* m_target;
  RECT m_rect;
};
