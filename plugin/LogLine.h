// The text of one log line, as the file stores it: formatted, every "%"
// shown as "~", every line feed as CR LF. Pure text work with no file and no
// platform behind it, so that tests and the fuzzer can use it alone. Every
// fetched row is logged, so all but the rare path of a line with line feeds
// inside is inline, to be compiled into the caller's Log.
#ifndef ORVI_PLUGIN_LOGLINE_H
#define ORVI_PLUGIN_LOGLINE_H

#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Every logged row goes through FormatPlain and Emit: compiled into the
// caller's Log, as one function, their set-up is not paid three times per
// line.
#if defined(__GNUC__)
#define ORVI_LOG_INLINE __attribute__((always_inline)) inline
#else
#define ORVI_LOG_INLINE inline
#endif

namespace logline {

// Where the bytes of a line go, in as few pieces as the text allows.
using Sink = void (*)(void* context, const char* bytes, std::size_t length);

// Formats a line whose conversions are all "%s" or "%d", which covers every
// line the plugin writes, in one pass over the format: the text is cut to
// size - 1 bytes and NUL-terminated, and *total is the length of the whole
// text, however long (a host's SQL text can run past INT_MAX bytes, which
// vsnprintf cannot report). Returns false, with nothing else promised, at the
// first other conversion. Each fetched row is logged as a short line, and for
// such a line vsnprintf's set-up costs more than all the copying.
static ORVI_LOG_INLINE bool FormatPlain(char* buffer, std::size_t size, const char* format,
                                        va_list args, std::size_t* total) {
    char* out = buffer;
    char* const last = buffer + size - 1;  // where the NUL goes when the text is cut
    std::size_t whole = 0;                 // the whole text's length, saturating
    const auto count = [&whole](std::size_t length) {
        const std::size_t sum = whole + length;
        whole = sum < whole ? SIZE_MAX : sum;
    };
    const auto append = [&out, last, &count](const char* text, std::size_t length) {
        count(length);
        const std::size_t room = static_cast<std::size_t>(last - out);
        const std::size_t bytes = length < room ? length : room;
        std::memcpy(out, text, bytes);
        out += bytes;
    };
    for (const char* p = format;;) {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr) {
            append(p, std::strlen(p));
            break;
        }
        append(p, static_cast<std::size_t>(percent - p));
        if (percent[1] == 's') {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) {
                text = "(null)";
            }
            append(text, std::strlen(text));
        } else if (percent[1] == 'd') {
            // Straight into the line while there is room for it; near the
            // cut, through digits of its own, so that it is cut like text.
            const int value = va_arg(args, int);
            const std::to_chars_result direct = std::to_chars(out, last, value);
            if (direct.ec == std::errc()) {
                count(static_cast<std::size_t>(direct.ptr - out));
                out = direct.ptr;
            } else {
                char digits[11];  // "-2147483648"
                const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
                append(digits, static_cast<std::size_t>(end - digits));
            }
        } else {
            return false;
        }
        p = percent + 2;
        // Most lines end with the line feed right after their last
        // conversion: one byte, not worth a search and a copy.
        if (p[0] != '\0' && p[0] != '%' && p[1] == '\0') {
            count(1);
            if (out != last) {
                *out++ = p[0];
            }
            break;
        }
    }
    *out = '\0';
    *total = whole;
    return true;
}

namespace detail {

// The rare path of Emit, in LogLine.cpp.
void EmitWithCrLf(const char* text, const char* end, Sink sink, void* context);

}  // namespace detail

// A formatted text of length bytes (however long) in buffer, cut to the
// buffer: returns the length that stands, at most size - 1. A longer text is
// cut, keeping the format's closing line feed so that the next line starts
// on a line of its own.
static inline std::size_t CutToBuffer(char* buffer, std::size_t size, const char* format,
                                      std::size_t length) {
    if (length >= size) {
        length = size - 1;
        const std::size_t formatLength = std::strlen(format);
        if (formatLength > 0 && format[formatLength - 1] == '\n') {
            buffer[length - 1] = '\n';
        }
    }
    return length;
}

// Formats format with args into buffer (size bytes, at least 2), by the
// printf conventions, NUL-terminated and cut as CutToBuffer says. Returns
// the text's length, or -1 when the text cannot be formatted. args is left
// as it was. Log's own formatting. (GCC never inlines a function that
// copies a va_list, so this one is left to the compiler.)
inline long Format(char* buffer, std::size_t size, const char* format, va_list args) {
    std::size_t length = 0;
    va_list plainArgs;
    va_copy(plainArgs, args);
    const bool plain = FormatPlain(buffer, size, format, plainArgs, &length);
    va_end(plainArgs);
    if (!plain) {
        va_list printfArgs;
        va_copy(printfArgs, args);
        const int formatted = std::vsnprintf(buffer, size, format, printfArgs);
        va_end(printfArgs);
        if (formatted < 0) {
            return -1;
        }
        length = static_cast<std::size_t>(formatted);
    }
    return static_cast<long>(CutToBuffer(buffer, size, format, length));
}

// Every "%" of the first length bytes of text becomes "~".
// Every row a fetch returns goes through here as part of its log line, so
// the bytes are taken eight at a time: a byte of the word is "%" exactly when
// it is zero after the XOR below, and only those bytes get the flip from "%"
// to "~".
static inline void PercentToTilde(char* text, std::size_t length) {
    // Most lines hold no "%" at all, which memchr finds out fastest.
    char* const first = static_cast<char*>(std::memchr(text, '%', length));
    if (first == nullptr) {
        return;
    }
    length -= static_cast<std::size_t>(first - text);
    text = first;
    const std::uint64_t ones = 0x0101010101010101u;
    const std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t flip = '%' ^ '~';
    std::size_t i = 0;
    for (; length - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        const std::uint64_t x = word ^ (ones * '%');
        // The high bit of each byte of x that is zero, nothing else: no carry
        // crosses a byte, since (x & low7) + low7 stays below 0x100 per byte.
        const std::uint64_t isPercent = ~(((x & low7) + low7) | x | low7);
        word ^= (isPercent >> 7) * flip;
        std::memcpy(text + i, &word, 8);
    }
    for (; i < length; ++i) {
        if (text[i] == '%') {
            text[i] = '~';
        }
    }
}

// Hands the first length bytes of text to sink with every line feed as
// CR LF, after turning each "%" into "~". text must have room for one byte
// past length (the NUL that Format writes): a line whose only line feed is
// its last byte is ended in place and goes out as one piece.
static ORVI_LOG_INLINE void Emit(char* text, std::size_t length, Sink sink, void* context) {
    PercentToTilde(text, length);
    char* const end = text + length;
    char* const lineFeed = static_cast<char*>(std::memchr(text, '\n', length));
    if (lineFeed == nullptr) {
        sink(context, text, length);
    } else if (lineFeed + 1 == end) {
        // Only the line's own closing line feed: the byte after it is the
        // NUL, inside the buffer, so the CR LF fits in place and the line
        // goes out in one piece.
        lineFeed[0] = '\r';
        lineFeed[1] = '\n';
        sink(context, text, length + 1);
    } else {
        detail::EmitWithCrLf(text, end, sink, context);
    }
}

}  // namespace logline

#endif
