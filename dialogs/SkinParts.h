// Pieces the skinned dialogs build themselves from: skin record rectangles, bitmap buttons
// and the colour-keyed layered window.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "config/SkinBitmap.h"

class CBitmapButtonEx;
class CWnd;

namespace skin_parts {

// The skin record's rectangle: xPos, yPos, nWidth, nHeight of the Skin.ini section.
RECT SkinRect(const char* section);

// Creates the button at its skin record's place and loads bitmap0..bitmap3 with its crTrans key.
void MakeSkinButton(CBitmapButtonEx& button, const char* section, UINT id, CWnd* parent);

struct SkinButton {
  CBitmapButtonEx* button;
  const char* section;
  UINT id;
};
// The image names of the sections' buttons: bitmap0..bitmap3 of each, in order.
std::vector<std::string> SkinButtonImageNames(const std::vector<const char*>& sections);
// MakeSkinButton for each, in their order. loaded: their images (SkinButtonImageNames' order)
// when loaded before; otherwise all of them are loaded together here (SkinBitmap::FromSkinFiles).
void MakeSkinButtons(const std::vector<SkinButton>& buttons, CWnd* parent,
                     std::vector<launcher::SkinBitmap> loaded = {});

// Makes the window layered with the colour key transparent and click-through; the layered
// call is looked up at run time in "User32.DLL" (it is missing on old systems).
void MakeColourKeyed(HWND hwnd, COLORREF key);

// One value of the engine's server table (section "ftp"); the buffer is cleared first and
// always terminated.
std::string ServerTableValue(const char* key, int index, const char* defaultValue, int size);

}  // namespace skin_parts
