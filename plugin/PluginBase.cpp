#include "PluginBase.h"

#include <cstdarg>
#include <cstring>

namespace {

// Every "%" of text becomes "~". Every row a fetch returns goes through here
// as part of its log line, so the bytes are taken eight at a time: a byte of
// the word is "%" exactly when it is zero after the XOR below, and only those
// bytes get the flip from "%" to "~".
void PercentToTilde(char* text, std::size_t length) {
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

}  // namespace

PluginBase::PluginBase() : logFile(nullptr), logBuffer() {}

PluginBase::~PluginBase() { PluginBase::Stop(); }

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
    const int formatted = std::vsnprintf(logBuffer, sizeof logBuffer, format, args);
    va_end(args);
    if (formatted < 0) {
        return;
    }
    std::size_t length = static_cast<std::size_t>(formatted);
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
