// Text of one row of the server list: a blank, then the name padded with blanks, 30 bytes in
// all. The cut counts bytes but never leaves half of a double-byte character behind; the
// freed byte becomes a blank so every row keeps its width.
#pragma once

#include <string>

#include "config/TextCut.h"

namespace server_row {

constexpr std::size_t kRowBytes = 30;

std::string MakeRowText(const char* name, launcher::LeadByteRule isLeadByte = launcher::IsGbkLeadByte);

}  // namespace server_row
