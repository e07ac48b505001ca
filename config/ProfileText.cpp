/*
 * Parses the whole text once in the constructor into sections of keys, so that each Find only
 * walks memory. Names and values are trimmed and unquoted while parsing, and Find trims the names
 * it is asked for, so SameName compares like with like. ProfileIntOf is separate and turns a found
 * value into a number.
 */
#include "config/ProfileText.h"

#include "config/TextCut.h"

namespace launcher {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Runs after trimming, so blanks inside the quotes survive: "' a '" gives " a ". A lone quote
// character is left as it is, since it has no partner.
std::string Unquoted(const std::string& value) {
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::string TrimProfileBlanks(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool ProfileText::Handles(const std::string& bytes) {
  // Plain char may be signed, and then a byte such as 0xFF would compare as -1 and no mark would
  // be recognised.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) return false;
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return false;
  return true;
}

ProfileText::ProfileText(const std::string& bytes, bool (*leadByte)(unsigned char)) : leadByte_(leadByte) {
  // It also keeps sections_ from being empty, which the back() call below relies on.
  sections_.push_back(Section{});  // keys before the first header
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = pos;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    const std::string line = TrimProfileBlanks(bytes.substr(pos, end - pos));
    pos = end;
    while (pos < bytes.size() && (bytes[pos] == '\r' || bytes[pos] == '\n')) ++pos;
    if (line.empty()) continue;
    if (line[0] == '[') {
      // The last "]" ends the name, so "[a]b] x" names the section "a]b"; without one the name
      // takes the rest of the line.
      const std::size_t close = line.rfind(']');
      const std::size_t nameEnd = (close == std::string::npos || close == 0) ? line.size() : close;
      sections_.push_back(Section{TrimProfileBlanks(line.substr(1, nameEnd - 1)), {}});
      continue;
    }
    // Only the first "=" splits: "a=b=c" has the value "b=c". A ";" is an ordinary character here,
    // so "; x=1" is a key named "; x".
    const std::size_t equals = line.find('=');
    Key key;
    key.hasValue = equals != std::string::npos;
    key.name = TrimProfileBlanks(line.substr(0, key.hasValue ? equals : line.size()));
    if (key.hasValue) key.value = Unquoted(TrimProfileBlanks(line.substr(equals + 1)));
    sections_.back().keys.push_back(std::move(key));
  }
}

bool ProfileText::SameName(const std::string& a, const std::string& b) const {
  if (a.size() != b.size()) return false;
  // Steps by whole characters, so a second byte that looks like a letter is not folded. Without a
  // leadByte function every byte counts as a character.
  for (std::size_t i = 0, width = 0; i < a.size(); i += width) {
    width = leadByte_ != nullptr ? CharLengthAt(a, i, leadByte_) : 1;
    if (width == 2) {
      // A double-byte character: both bytes as they are.
      if (a.compare(i, 2, b, i, 2) != 0) return false;
    } else if (FoldAscii(a[i]) != FoldAscii(b[i])) {
      return false;
    }
  }
  return true;
}

// The result points into sections_, so it is valid only while this object lives.
const std::string* ProfileText::Find(const std::string& section, const std::string& key) const {
  const std::string sectionName = TrimProfileBlanks(section), keyName = TrimProfileBlanks(key);
  for (const Section& s : sections_) {
    // The first section has no header and answers only an empty section name.
    if (&s == &sections_.front() && !sectionName.empty()) continue;
    if (!SameName(s.name, sectionName)) continue;
    for (const Key& k : s.keys)
      if (SameName(k.name, keyName)) return k.hasValue ? &k.value : nullptr;
    return nullptr;  // only the first section of a name is searched
  }
  return nullptr;
}

int ProfileIntOf(const std::string& value, int defaultValue) {
  const std::string text = value.substr(0, 29);
  if (text.empty()) return defaultValue;
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // As the platform's own read does, a "0x", "0o" or "0b" prefix picks another base.
  std::uint32_t base = 10;
  if (i + 1 < text.size() && text[i] == '0') {
    const char mark = text[i + 1];
    // Only lower-case marks count: "0X10" stops at the "X" and gives 0. The sign comes before the
    // prefix, so "-0x10" gives -16.
    base = mark == 'x' ? 16 : mark == 'o' ? 8 : mark == 'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  std::uint32_t total = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = (c >= '0' && c <= '9') ? c - '0'
                      : (c >= 'a' && c <= 'z') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'Z') ? c - 'A' + 10
                                               : -1;
    if (digit < 0 || static_cast<std::uint32_t>(digit) >= base) break;
    total = total * base + static_cast<std::uint32_t>(digit);
  }
  // Negating in unsigned arithmetic wraps instead of overflowing.
  if (negative) total = 0u - total;
  return static_cast<int>(total);
}

}  // namespace launcher
