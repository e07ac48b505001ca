// The launcher directory, skin settings (Skin.ini, _Skin.ini), localized texts (Updexis.ini
// [LANGUAGE]) and a file-existence test. Each file's parsed text is kept between calls, checked
// against the file's size and time stamps at every call, so a file replaced on disk counts from
// the next read.
#pragma once

#include <string>

namespace launcher {

struct LangText;

// Directory of the running executable with a trailing "\". Without any backslash in the module
// name the output is the whole name and the result false.
bool GetAppPath(std::string& out);
// The same directory without the trailing "\".
bool GetAppDir(std::string& out);

// Everything before the last "\" of path, found as multibyte text in the active code page, so
// the second byte of a double-byte character is never taken for one. False when there is none.
bool DirectoryOfPath(const std::string& path, std::string& directory);

int GetSkinInt(const char* section, const char* key);
int GetSkinIntDef(const char* section, const char* key, int defaultValue);
int GetNewSkinInt(const char* section, const char* key);
// At most 259 bytes.
std::string GetSkinString(const char* section, const char* key);
// At most 1023 bytes; a null key gives "" without reading, a null default counts as "".
std::string GetLangText(const char* key, const char* defaultText);
std::string GetLangText(const LangText& text);

// True when a directory search for path (which may hold wildcards) finds anything.
bool FileExists(const char* path);

// The profile reads behind the functions above, for any file. Blanks around the section and key
// names are ignored; a null section or key gives the default.
int ReadProfileInt(const std::string& file, const char* section, const char* key, int defaultValue);
std::string ReadProfileString(const std::string& file, const char* section, const char* key,
                              const char* defaultText, unsigned bufferSize);

}  // namespace launcher
