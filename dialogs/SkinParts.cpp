/*
 * Builds dialog pieces from skin records and reads values of the engine's server table.
 * MakeSkinButton passes a list of one to MakeSkinButtons, which collects the image names of all
 * its buttons, loads them in one call and then creates the buttons one after another. Names,
 * loaded images and buttons are matched by position alone, four images to a button, so their
 * orders must agree.
 */
#include "dialogs/SkinParts.h"

#include <utility>

#include "config/SkinBitmap.h"
#include "config/SkinSettings.h"
#include "controls/BitmapButtonEx.h"
#include "engine/Engine.h"

namespace skin_parts {

// The record stores a size while RECT stores edges: xPos 10 with nWidth 50 gives a right edge of
// 60.
RECT SkinRect(const char* section) {
  const int x = launcher::GetSkinInt(section, "xPos");
  const int y = launcher::GetSkinInt(section, "yPos");
  return RECT{x, y, x + launcher::GetSkinInt(section, "nWidth"), y + launcher::GetSkinInt(section, "nHeight")};
}

namespace {

void PlaceSkinButton(CBitmapButtonEx& button, const char* section, UINT id, CWnd* parent,
                     launcher::SkinBitmap (&images)[4]) {
  const RECT r = SkinRect(section);
  button.Create(r.left, r.top, r.right - r.left, r.bottom - r.top, parent, id);
  button.SetBitmaps(images, static_cast<COLORREF>(launcher::GetSkinInt(section, "crTrans")));
}

void AddImageNames(const char* section, std::vector<std::string>& names) {
  for (const char* key : {"bitmap0", "bitmap1", "bitmap2", "bitmap3"}) names.push_back(launcher::GetSkinString(section, key));
}

}  // namespace

void MakeSkinButton(CBitmapButtonEx& button, const char* section, UINT id, CWnd* parent) {
  MakeSkinButtons({SkinButton{&button, section, id}}, parent);
}

std::vector<std::string> SkinButtonImageNames(const std::vector<const char*>& sections) {
  std::vector<std::string> names;
  for (const char* section : sections) AddImageNames(section, names);
  return names;
}

void MakeSkinButtons(const std::vector<SkinButton>& buttons, CWnd* parent, std::vector<launcher::SkinBitmap> loaded) {
  // Two buttons need eight images. Any other number, including the empty default, discards what
  // was passed and loads the whole set. Only the number is checked, so a caller that passes images
  // must keep the order of SkinButtonImageNames.
  if (loaded.size() != buttons.size() * 4) {
    std::vector<const char*> sections;
    for (const SkinButton& b : buttons) sections.push_back(b.section);
    loaded = launcher::SkinBitmap::FromSkinFiles(SkinButtonImageNames(sections));
  }
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    launcher::SkinBitmap images[4];
    // Image k of button i sits at i * 4 + k, so the second button takes entries 4 to 7.
    for (std::size_t k = 0; k < 4; ++k) images[k] = std::move(loaded[i * 4 + k]);
    PlaceSkinButton(*buttons[i].button, buttons[i].section, buttons[i].id, parent, images);
  }
}

void MakeColourKeyed(HWND hwnd, COLORREF key) {
  typedef BOOL(WINAPI * SetLayeredFn)(HWND, COLORREF, BYTE, DWORD);
  HMODULE user = LoadLibraryA("User32.DLL");
  if (!user) return;
  auto setLayered =
      reinterpret_cast<SetLayeredFn>(reinterpret_cast<void*>(GetProcAddress(user, "SetLayeredWindowAttributes")));
  if (setLayered) {
    // The layered style has to be set first, since SetLayeredWindowAttributes fails on a window
    // without it. With LWA_COLORKEY alone the 255 for alpha has no effect.
    SetWindowLongA(hwnd, GWL_EXSTYLE, GetWindowLongA(hwnd, GWL_EXSTYLE) | WS_EX_LAYERED);
    setLayered(hwnd, key, 255, LWA_COLORKEY);
  }
  FreeLibrary(user);
}

// The size includes the terminator, so 16 returns at most 15 bytes. It must be at least 1, because
// the last byte is written without a check.
std::string ServerTableValue(const char* key, int index, const char* defaultValue, int size) {
  std::string buffer(static_cast<std::size_t>(size), '\0');
  engine::GetPatchIniData("ftp", key, index, defaultValue, &buffer[0], size);
  buffer.back() = '\0';
  // Going through c_str() ends the result at the first zero byte and drops the unused rest of the
  // buffer.
  return std::string(buffer.c_str());
}

}  // namespace skin_parts
