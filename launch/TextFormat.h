// Filling a format text from outside (an engine text) with one integer: the text itself is
// never handed to printf, only a conversion rebuilt from its checked parts.
// Pure logic, shared by the Windows build and the host build.
#pragma once

#include <cstddef>
#include <string>

// Replaces the first integer conversion of format (%d, %i, %u, %x, %X, %o or %c, with optional
// flags "-+ 0#", a decimal width and an "l" or "h" size) by value, formatted as printf would,
// and "%%" by "%". Every other "%" sequence, and any further integer conversion, is kept
// literally. The result is cut to at most maxBytes bytes, never inside a double-byte character.
std::string FormatOneInteger(const char* format, int value, std::size_t maxBytes);
