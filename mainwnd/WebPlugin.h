// The game's web plug-in control: installed from the game's "addition" folder, refreshed when
// the game ships a newer one, and registered with the system at every game start.
#pragma once

#include <string>

// Where the plug-in is taken from and where an installed copy is looked for, in that order.
// An empty installed place is one whose folder could not be obtained.
struct WebPluginPlaces {
  std::string source;           // launcher directory\addition\PelnoWebPlugin.ocx
  std::string firstInstalled;   // Windows directory\Downloaded Program Files\PelnoWebPlugin.ocx
  std::string secondInstalled;  // system directory\PelnoWebPlugin.ocx
};

WebPluginPlaces DefaultWebPluginPlaces(const std::string& launcherDir);

// "a.b.c.d" from the fixed file information of path's version resource. False when the file has
// no version information; true with an empty text when it has no fixed part.
bool GetFileVersionText(const std::string& path, std::string& text);

// Has the system's registration program register the component file, without waiting for it.
// True when it was started.
bool RegisterComponentFile(const std::string& path);

// Installs the source copy where none is installed, replaces an older installed copy, and
// registers the installed copy. True when a registration was started (for an installed copy:
// whether or not it could be started). Copies go through a temporary file and one rename.
bool RegisterWebPlugin(const WebPluginPlaces& places);
