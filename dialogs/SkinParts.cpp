#include "dialogs/SkinParts.h"

#include "config/SkinSettings.h"
#include "controls/BitmapButtonEx.h"
#include "engine/Engine.h"

namespace skin_parts {

RECT SkinRect(const char* section) {
  const int x = launcher::GetSkinInt(section, "xPos");
  const int y = launcher::GetSkinInt(section, "yPos");
  return RECT{x, y, x + launcher::GetSkinInt(section, "nWidth"), y + launcher::GetSkinInt(section, "nHeight")};
}

void MakeSkinButton(CBitmapButtonEx& button, const char* section, UINT id, CWnd* parent) {
  const RECT r = SkinRect(section);
  button.Create(r.left, r.top, r.right - r.left, r.bottom - r.top, parent, id);
  const std::string b0 = launcher::GetSkinString(section, "bitmap0");
  const std::string b1 = launcher::GetSkinString(section, "bitmap1");
  const std::string b2 = launcher::GetSkinString(section, "bitmap2");
  const std::string b3 = launcher::GetSkinString(section, "bitmap3");
  button.LoadBitmaps(b0.c_str(), b1.c_str(), b2.c_str(), b3.c_str(),
                     static_cast<COLORREF>(launcher::GetSkinInt(section, "crTrans")));
}

void MakeColourKeyed(HWND hwnd, COLORREF key) {
  typedef BOOL(WINAPI * SetLayeredFn)(HWND, COLORREF, BYTE, DWORD);
  HMODULE user = LoadLibraryA("User32.DLL");
  if (!user) return;
  auto setLayered =
      reinterpret_cast<SetLayeredFn>(reinterpret_cast<void*>(GetProcAddress(user, "SetLayeredWindowAttributes")));
  if (setLayered) {
    SetWindowLongA(hwnd, GWL_EXSTYLE, GetWindowLongA(hwnd, GWL_EXSTYLE) | WS_EX_LAYERED);
    setLayered(hwnd, key, 255, LWA_COLORKEY);
  }
  FreeLibrary(user);
}

std::string ServerTableValue(const char* key, int index, const char* defaultValue, int size) {
  std::string buffer(static_cast<std::size_t>(size), '\0');
  engine::GetPatchIniData("ftp", key, index, defaultValue, &buffer[0], size);
  buffer.back() = '\0';
  return std::string(buffer.c_str());
}

}  // namespace skin_parts
