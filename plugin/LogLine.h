// The text of one log line, as the file stores it: formatted, every "%"
// shown as "~", every line feed as CR LF. Pure text work with no file and no
// platform behind it, so that tests and the fuzzer can use it alone.
#ifndef ORVI_PLUGIN_LOGLINE_H
#define ORVI_PLUGIN_LOGLINE_H

#include <cstdarg>
#include <cstddef>

namespace logline {

// Formats format with args into buffer (size bytes, at least 2), by the
// printf conventions, NUL-terminated. Returns the text's length, at most
// size - 1: a longer text is cut to that, keeping the format's closing line
// feed so that the next line starts on a line of its own. Returns -1 when
// the text cannot be formatted. args is left as it was.
long Format(char* buffer, std::size_t size, const char* format, va_list args);

// Every "%" of the first length bytes of text becomes "~".
void PercentToTilde(char* text, std::size_t length);

// Where the bytes of a line go, in as few pieces as the text allows.
using Sink = void (*)(void* context, const char* bytes, std::size_t length);

// Hands the first length bytes of text to sink with every line feed as
// CR LF, after turning each "%" into "~". text must have room for one byte
// past length (the NUL that Format writes): a line whose only line feed is
// its last byte is ended in place and goes out as one piece.
void Emit(char* text, std::size_t length, Sink sink, void* context);

}  // namespace logline

#endif
