#include "PluginBase.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace {

// Every "%" of text becomes "~". Every row a fetch returns goes through here
// as part of its log line, so the bytes are taken eight at a time: a byte of
// the word is "%" exactly when it is zero after the XOR below, and only those
// bytes get the flip from "%" to "~".
void PercentToTilde(char* text, std::size_t length) {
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

// Formats a line whose conversions are all "%s" or "%d", which covers every
// line the plugin writes, in one pass over the format: the text is cut to
// size - 1 bytes and NUL-terminated, and *total is the length of the whole
// text, however long (a host's SQL text can run past INT_MAX bytes, which
// vsnprintf cannot report). Returns false, with nothing else promised, at the
// first other conversion. Each fetched row is logged as a short line, and for
// such a line vsnprintf's set-up costs more than all the copying.
bool FormatPlain(char* buffer, std::size_t size, const char* format, va_list args,
                 std::size_t* total) {
    char* out = buffer;
    char* const last = buffer + size - 1;  // where the NUL goes when the text is cut
    std::size_t whole = 0;                 // the whole text's length, saturating
    const auto append = [&out, last, &whole](const char* text, std::size_t length) {
        const std::size_t sum = whole + length;
        whole = sum < whole ? SIZE_MAX : sum;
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
            const int value = va_arg(args, int);
            unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value)
                                               : static_cast<unsigned int>(value);
            char digits[12];
            char* first = digits + sizeof digits;
            do {
                *--first = static_cast<char>('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
            if (value < 0) {
                *--first = '-';
            }
            append(first, static_cast<std::size_t>(digits + sizeof digits - first));
        } else {
            return false;
        }
        p = percent + 2;
    }
    *out = '\0';
    *total = whole;
    return true;
}

}  // namespace

PluginBase::PluginBase() : logFile(nullptr), logBuffer() {}

PluginBase::~PluginBase() {
    PluginBase::Stop();
}

void* PluginBase::Destroy(unsigned int) {
    PluginBase::Stop();
    return this;
}

std::int32_t PluginBase::Start(const char* path) {
    // A second Start without Stop must not leak the open stream.
    PluginBase::Stop();
    if (path == nullptr) {
        return 0;
    }
    // Binary mode: the CR LF translation is done in Log, so the file holds the
    // same bytes on every platform. The C runtime opens files shared for
    // reading and writing, so other processes can follow the log.
    logFile = std::fopen(path, "wb");
    return logFile != nullptr ? 1 : 0;
}

std::int32_t PluginBase::Stop() {
    if (logFile == nullptr) {
        return 0;
    }
    const int closed = std::fclose(logFile);
    logFile = nullptr;
    return closed == 0 ? 1 : 0;
}

void PluginBase::Log(const char* format, ...) {
    if (logFile == nullptr || format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::size_t length = 0;
    const bool plain = FormatPlain(logBuffer, sizeof logBuffer, format, args, &length);
    va_end(args);
    if (!plain) {
        va_start(args, format);
        const int formatted = std::vsnprintf(logBuffer, sizeof logBuffer, format, args);
        va_end(args);
        if (formatted < 0) {
            return;
        }
        length = static_cast<std::size_t>(formatted);
    }
    if (length >= sizeof logBuffer) {
        // Cut to the buffer, but keep the line end so the next line starts on
        // a line of its own.
        length = sizeof logBuffer - 1;
        const std::size_t formatLength = std::strlen(format);
        if (formatLength > 0 && format[formatLength - 1] == '\n') {
            logBuffer[length - 1] = '\n';
        }
    }

    // Each line feed goes out as CR LF: runs between line feeds are written
    // in one piece.
    PercentToTilde(logBuffer, length);
    char* text = logBuffer;
    char* const end = logBuffer + length;
    while (text != end) {
        char* lineFeed =
            static_cast<char*>(std::memchr(text, '\n', static_cast<std::size_t>(end - text)));
        if (lineFeed == nullptr) {
            std::fwrite(text, 1, static_cast<std::size_t>(end - text), logFile);
            break;
        }
        if (lineFeed + 1 == end) {
            // The line's own closing line feed: the byte after it is the
            // NUL, inside logBuffer, so the CR LF fits in place and the last
            // piece goes out in one write.
            lineFeed[0] = '\r';
            lineFeed[1] = '\n';
            std::fwrite(text, 1, static_cast<std::size_t>(end + 1 - text), logFile);
            break;
        }
        std::fwrite(text, 1, static_cast<std::size_t>(lineFeed - text), logFile);
        std::fwrite("\r\n", 1, 2, logFile);
        text = lineFeed + 1;
    }
    // A failed write or flush is not reported: the log stays open for the
    // next line. Clearing the error lets later lines through once the
    // device has room again.
    if (std::fflush(logFile) != 0) {
        std::clearerr(logFile);
    }
}
