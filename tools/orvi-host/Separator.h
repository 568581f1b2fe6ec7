// Where one value of a row text ends: the column separator, byte 0xAC.
#ifndef ORVI_TOOLS_ORVI_HOST_SEPARATOR_H
#define ORVI_TOOLS_ORVI_HOST_SEPARATOR_H

#include <cstddef>
#include <string_view>

#include "orvi_plugin.h"

const char kSeparatorByte = static_cast<char>(ORVI_SEPARATOR);

// The next column separator in text from start on, or npos: OrviValueEnd of
// orvi_plugin.h. With bytes, every 0xAC; otherwise a 0xAC that completes a
// UTF-8 sequence (no overlong form; CESU-8's surrogates are taken), read
// from start on, belongs to its character (ì is C3 AC, 京 is E4 BA AC).
// start must be where a value begins.
std::size_t FindSeparator(std::string_view text, std::size_t start, bool bytes);

#endif
