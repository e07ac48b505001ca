// The text of an initialization file parsed once, looked up with the rules of the platform's
// private-profile reads: section and key names match without regard to ASCII letter case (the
// second byte of a double-byte character is compared as it is), blanks around names and values
// are ignored, the first section of a name and in it the first key of a name count, a line
// without "=" is a key without a value (a lookup yields the default), and one pair of matching
// quotes around a value is taken off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

class ProfileText {
 public:
  // Whether the parser reads this file as the platform would: text in the ANSI code page, without
  // a byte-order mark (the platform converts such files, this parser does not).
  static bool Handles(const std::string& bytes);
  // leadByte tells the double-byte lead bytes of the ANSI code page.
  ProfileText(const std::string& bytes, bool (*leadByte)(unsigned char));

  // The value of section/key (names trimmed here), or null when there is none.
  const std::string* Find(const std::string& section, const std::string& key) const;

 private:
  struct Key {
    std::string name;
    std::string value;
    bool hasValue;
  };
  struct Section {
    std::string name;
    std::vector<Key> keys;
  };
  bool SameName(const std::string& a, const std::string& b) const;
  std::vector<Section> sections_;
  bool (*leadByte_)(unsigned char);
};

// The blanks the platform ignores around names and values, taken off both ends.
std::string TrimProfileBlanks(const std::string& text);
// An integer value as the platform reads it: the value cut to 29 bytes, leading blanks and
// control characters skipped, one sign, then decimal digits (or hexadecimal, octal, binary after
// "0x", "0o", "0b"), wrapping at 32 bits; an empty value yields the default and one without
// digits 0.
int ProfileIntOf(const std::string& value, int defaultValue);

}  // namespace launcher
