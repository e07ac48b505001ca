// The skinned progress bar of the main window: a stretched background, a fill over the completed
// fraction and one status line, repainted on a 50 ms timer from the process-wide progress values.
#pragma once

#include <windows.h>

#include <string>

#include "framework/Handles.h"
#include "framework/MessageCrackers.h"
#include "framework/Wnd.h"

// Kept current by the main window's handler of the engine's progress message.
extern float g_fProgress;     // fraction of the work done, 0 .. 1
extern int g_nDownloadRate;   // bytes per second

class DProgressWnd : public CWnd {
 public:
  enum : UINT { kChildId = 12, kTimerId = 12, kTimerPeriod = 50 };

  DProgressWnd();
  ~DProgressWnd() override;

  // Always true. Takes over both bitmaps (deleted with the window).
  BOOL Create(CWnd* parent, int x, int y, int width, int height, HBITMAP background, HBITMAP fill);
  void SetFillRect(const RECT& rect) { m_fillRect = rect; }
  // Copies the text (cut to 1023 bytes) and repaints at once.
  void SetStatusText(const char* text);

  HFONT GetTextFont() const { return m_font.Get(); }
  const std::string& GetStatusText() const { return m_status; }
  // The line as it is drawn now: the status text, with the rate for a download text.
  std::string LineText() const;
  // Width of the fill block for a fraction.
  int FillWidth(float fraction) const;

 protected:
  void OnPaint();
  void OnTimer(UINT_PTR id);
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  // What one paint shows; a tick whose picture would not change skips the repaint.
  struct Picture {
    int fillWidth = -1;
    int width = -1, height = -1;
    std::string line;
    bool operator==(const Picture& o) const {
      return fillWidth == o.fillWidth && width == o.width && height == o.height && line == o.line;
    }
  };
  Picture Current() const;
  void Render(const Picture& p);

  framework::UniqueFont m_font;
  std::string m_status;
  std::string m_downloadingText;  // the localized download text, read when the status changes
  RECT m_fillRect{0, 0, 0, 0};
  framework::UniqueBitmap m_fill;
  framework::UniqueBitmap m_background;
  bool m_redraw = false;
  float m_progress = 0.0f;

  // The one off-screen picture, kept between paints and redrawn only when it changes.
  framework::UniqueMemoryDC m_backDC;
  framework::UniqueBitmap m_backBitmap;
  HGDIOBJ m_backOld = nullptr;
  Picture m_drawn;
};
