// Text of one row of the server list: a blank, then the name padded with blanks, 30 bytes in
// all. The cut counts bytes but never leaves half of a double-byte character behind; the
// freed byte becomes a blank so every row keeps its width.
#pragma once

#include <string>

namespace server_row {

constexpr std::size_t kRowBytes = 30;

// Lead bytes of the double-byte characters of code page 936.
inline bool IsGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

std::string MakeRowText(const char* name, bool (*isLeadByte)(unsigned char) = IsGbkLeadByte);

}  // namespace server_row
