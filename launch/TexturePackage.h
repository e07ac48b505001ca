// The game's texture package (Resource\Textures.pcg in the game folder), settled before the
// engine's first update.
#pragma once

#include <windows.h>

#include <string>

#include "engine/Engine.h"
#include "framework/Handles.h"
#include "launch/LaunchState.h"

// A package that cannot be opened for exclusive reading (missing, or held open by another
// process such as a running game) is replaced by the engine's empty one.
inline void CheckTexturePackage(const LaunchState& launch) {
  const std::string path = launch.GameDir() + "\\Resource\\Textures.pcg";
  const framework::UniqueFileHandle file(
      CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) engine::SetNullPackage();
}
