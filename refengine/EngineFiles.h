// Files beside the engine DLL: its data file refengine.ini, folder and path joins, and the small
// text and copy functions the operations share. Names from the script and the launcher are kept
// inside their folders by launcher::IsSafeEntryName.
#pragma once

#include <string>

namespace refengine {

// Folder of the engine DLL itself, without a trailing backslash.
std::string ModuleDir();
// A file of that folder.
std::string DataPath(const char* name);

// dir + "\" + name, with one trailing "\" or "/" of dir dropped.
std::string JoinPath(const std::string& dir, const std::string& name);

// Value of [section] key in refengine.ini; found tells whether the key is there at all.
std::string ReadData(const char* section, const char* key, bool* found = nullptr);
std::string ReadDataOr(const char* section, const char* key, const std::string& fallback);
int ReadDataInt(const char* section, const char* key, int fallback);

// Whole file into text; false when it cannot be read or exceeds maxBytes.
bool ReadWholeFile(const std::string& path, std::string* text, size_t maxBytes);
bool FileExists(const std::string& path);
// Creates every missing folder above path.
void MakeParentDirectories(const std::string& path);

// Copies text into buffer of size bytes, cut where a character ends within size - 1 bytes and
// NUL-terminated. Returns the bytes copied; a null buffer or size <= 0 is left alone and gives 0.
int CopyToBuffer(const std::string& text, char* buffer, int size);

}  // namespace refengine
