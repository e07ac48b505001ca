/*
 * Reads INI text into sections of keys, answers lookups by name, and writes the text back. Load
 * reads the whole file and hands it to Parse, which tries a line first as a header and then as a
 * key; TrimField cuts the fields for both. Getters and setters work on sections_ in memory, so a
 * change reaches the disk only through Save, which writes what Serialize builds. Lines that start
 * with ";" and text after a ";" in a value are not kept, so loading and saving a file removes
 * them. Names are matched ignoring ASCII case, and the first match wins.
 */
#include "config/IniFile.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <share.h>
#endif

namespace launcher {
namespace {

bool IsTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == ';' || c == 0x14;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Value of a key text as strtol reads it, held to the range of a 32-bit long so that both
// builds give the same number.
int ToInt(const std::string& text) {
  // strtoll stops at the first character that is no digit: "12px" gives 12 and "abc" gives 0.
  // "3000000000" is then cut to 2147483647.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

std::string TrimField(const char* begin, const char* lineEnd, const char* end) {
  // Without an end the field stops at the first ";": " 800 ; px" gives "800". With one, a ";"
  // inside the field stays.
  if (end == nullptr) {
    end = begin;
    while (end < lineEnd && *end != ';') ++end;
  }
  while (begin < end && IsTrimmed(*begin)) ++begin;
  while (end > begin && IsTrimmed(end[-1])) --end;
  return std::string(begin, end);
}

bool NamesEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool KeyItem::Parse(const std::string& line) {
  if (!line.empty() && line[0] == ';') return false;
  const char* begin = line.data();
  const char* lineEnd = begin + line.size();
  const std::size_t equals = line.find('=');
  // A line without "=" becomes a key with an empty value, and Serialize writes it back with the
  // "=" added.
  if (equals == std::string::npos) {
    name_ = TrimField(begin, lineEnd);
    value_.clear();
    return true;
  }
  name_ = equals == 0 ? std::string() : TrimField(begin, lineEnd, begin + equals);
  value_ = TrimField(begin + equals + 1, lineEnd);
  return true;
}

int SectionItem::FindKeyIndex(const std::string& name) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (NamesEqual(keys_[i].GetName(), name)) return static_cast<int>(i);
  }
  return -1;
}

KeyItem* SectionItem::GetKey(int index) {
  if (index < 0 || index >= GetKeyCount()) return nullptr;
  return &keys_[static_cast<std::size_t>(index)];
}

bool SectionItem::ParseHeader(const std::string& line) {
  const std::string field = TrimField(line.data(), line.data() + line.size());
  // Three characters are the least a name needs, so "[]" is no header and goes on to be read as a
  // key.
  if (field.size() < 3 || field.front() != '[' || field.back() != ']') return false;
  name_ = field.substr(1, field.size() - 2);
  return true;
}

bool CINIFile::Load(const char* path) {
  // Cleared before the first check, so a failed load leaves no sections rather than the old ones.
  sections_.clear();
  if (path == nullptr) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  // Read to the end rather than trusting a size: a directory opens on some systems and reports
  // a meaningless one.
  std::string text;
  char buffer[16384];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  if (text.empty()) return false;
  Parse(text);
  return true;
}

void CINIFile::Parse(const std::string& text) {
  // A nameless first section takes the keys that stand before the first header, and gives back()
  // an element from the start.
  sections_.assign(1, SectionItem());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (end > pos) {
      const std::string line = text.substr(pos, end - pos);
      SectionItem header;
      KeyItem key;
      // The header is tried first because KeyItem::Parse would take "[S]" as a key too.
      if (header.ParseHeader(line)) {
        sections_.push_back(header);
      } else if (key.Parse(line)) {
        sections_.back().AddKey(key);
      }
    }
    pos = end + 1;
  }
}

std::string CINIFile::Serialize() const {
  std::string out;
  for (const SectionItem& section : sections_) {
    if (!section.GetName().empty()) out += "[" + section.GetName() + "]\r\n";
    for (const KeyItem& key : section.Keys()) {
      std::string line = key.GetName() + "=" + key.GetValue();
      // A key read from a damaged line can look like a section header once written ("[S];x"):
      // read back, it would become a section and take the keys after it along. A leading " ;"
      // keeps the line from reading as a header and is trimmed from the name again.
      SectionItem header;
      // The space has to come before the ";", since KeyItem::Parse skips a line that begins with
      // ";".
      if (header.ParseHeader(line)) line = " ;" + line;
      out += line + "\r\n";
    }
  }
  return out;
}

bool CINIFile::Save(const char* path) const {
  if (path == nullptr) return false;
#ifdef _WIN32
  std::FILE* file = _fsopen(path, "wb", _SH_DENYWR);
#else
  std::FILE* file = std::fopen(path, "wb");
#endif
  if (file == nullptr) return false;
  const std::string text = Serialize();
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose is the left operand so that the file is closed even after a short write; it also
  // reports data that could not be flushed.
  return (std::fclose(file) == 0) && written;
}

int CINIFile::FindSectionIndex(const std::string& name) const {
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (NamesEqual(sections_[i].GetName(), name)) return static_cast<int>(i);
  }
  return -1;
}

SectionItem* CINIFile::GetSection(int index) {
  if (index < 0 || index >= GetSectionCount()) return nullptr;
  return &sections_[static_cast<std::size_t>(index)];
}

const SectionItem* CINIFile::GetSection(int index) const {
  return const_cast<CINIFile*>(this)->GetSection(index);
}

bool CINIFile::GetString(const std::string& section, const std::string& key, std::string& out) const {
  SectionItem* found = const_cast<CINIFile*>(this)->FindSection(section);
  const KeyItem* item = found ? found->FindKey(key) : nullptr;
  if (item == nullptr) return false;
  out = item->GetValue();
  return true;
}

int CINIFile::GetInt(const std::string& section, const std::string& key, int defaultValue) const {
  std::string value;
  // The default stands for a missing section or key only; a key with an empty value gives 0.
  return GetString(section, key, value) ? ToInt(value) : defaultValue;
}

bool CINIFile::SetString(const std::string& section, const std::string& key, const std::string& value) {
  SectionItem* found = FindSection(section);
  // A missing section is not created; only a key is added.
  if (found == nullptr) return false;
  if (KeyItem* item = found->FindKey(key)) {
    item->SetValue(value);
  } else {
    found->AddKey(KeyItem(key, value));
  }
  return true;
}

bool CINIFile::SetInt(const std::string& section, const std::string& key, int value) {
  return SetString(section, key, std::to_string(value));
}

}  // namespace launcher
