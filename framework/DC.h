// Device contexts, one type per way of releasing them: CDC owns a memory DC it created (or
// borrows an attached one), CPaintDC ends its paint, CClientDC and CWindowDC give their DC
// back to the window. ScopedSelect puts the previously selected object back.
#pragma once

#include <windows.h>

#include <string>

class CWnd;

class CDC {
 public:
  CDC() = default;
  // Deletes a DC this object created; an attached DC is only let go.
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  HDC m_hDC = nullptr;

  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }

  // Borrows hdc: the caller keeps it and releases it.
  BOOL Attach(HDC hdc);
  HDC Detach();
  // Creates a memory DC compatible with dc (the screen for null); this object owns it.
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();

  HGDIOBJ SelectObject(HGDIOBJ object);
  HGDIOBJ SelectStockObject(int index);
  int SelectClipRgn(HRGN region);

  BOOL BitBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, DWORD rop);
  BOOL StretchBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, DWORD rop);
  int SetStretchBltMode(int mode);
  void FillSolidRect(const RECT& rect, COLORREF color);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
  int FillRect(const RECT& rect, HBRUSH brush);
  int DrawText(const std::string& text, LPRECT rect, UINT format);
  BOOL TextOut(int x, int y, const std::string& text);
  SIZE GetTextExtent(const std::string& text) const;
  int SetBkMode(int mode);
  COLORREF SetBkColor(COLORREF color);
  COLORREF SetTextColor(COLORREF color);
  COLORREF GetPixel(int x, int y) const;
  COLORREF SetPixel(int x, int y, COLORREF color);
  int GetDeviceCaps(int index) const;

 protected:
  bool m_owned = false;  // true for a DC this object created and must delete
};

class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;

  PAINTSTRUCT m_ps{};

 private:
  HWND m_hWnd;
};

class CClientDC : public CDC {
 public:
  // The client area of wnd, or the screen for null.
  explicit CClientDC(CWnd* wnd);
  ~CClientDC() override;

 private:
  HWND m_hWnd;
};

class CWindowDC : public CDC {
 public:
  // The whole window wnd, or the screen for null.
  explicit CWindowDC(CWnd* wnd);
  ~CWindowDC() override;

 private:
  HWND m_hWnd;
};

namespace framework {

// Selects a bitmap, brush, pen or font into a DC for a scope and puts the previous one back.
// Not for regions: selecting a region returns its kind, not an object (use SelectClipRgn).
class ScopedSelect {
 public:
  ScopedSelect(HDC dc, HGDIOBJ object)
      : m_dc(dc), m_old(object ? ::SelectObject(dc, object) : nullptr) {
    if (m_old == HGDI_ERROR) m_old = nullptr;
  }
  ~ScopedSelect() {
    if (m_old) ::SelectObject(m_dc, m_old);
  }
  ScopedSelect(const ScopedSelect&) = delete;
  ScopedSelect& operator=(const ScopedSelect&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_old;
};

}  // namespace framework
