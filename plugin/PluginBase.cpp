#include "PluginBase.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifndef _WIN32
// Counts the forks this process descends from, as far as the handler below
// has seen them. A process whose count differs from the one recorded at
// Start is a copy of the process that started the plugin.
volatile std::sig_atomic_t forkGeneration = 0;

// Runs in the child right after fork, where only async-signal-safe work is
// allowed (the parent may have had other threads): one store.
void CountFork() {
    forkGeneration = forkGeneration + 1;
}

// Registered once per load of the library: glibc drops the handler again
// when the library that registered it is unloaded.
void WatchForks() {
    static bool watching = false;
    if (!watching) {
        watching = pthread_atfork(nullptr, nullptr, CountFork) == 0;
    }
}

// Opens the log file for Start: its descriptor, or -1. The directory may be
// shared with other users (a world-writable one, say), so whatever they
// may have planted under the log's name is refused rather than written to:
// a symbolic link is not followed, a FIFO or device is not waited on, and
// only a regular file of our own with no other name is used. Only then is
// it emptied. Appending keeps every line at the file's end even when
// someone else empties the file meanwhile (a rotation by copytruncate, a
// second host on the same directory), instead of leaving a hole of NUL
// bytes up to our old offset.
int OpenLog(const char* path) {
    const int descriptor =
        open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
             S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        return -1;
    }
    struct stat status;
    const bool ours = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_nlink == 1 && status.st_uid == geteuid();
    // O_NONBLOCK was for the open only; a regular file ignores it, but
    // writes should not depend on that.
    const int flags = ours ? fcntl(descriptor, F_GETFL) : -1;
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ftruncate(descriptor, 0) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}
#else
// Opens the log file for Start: its descriptor, or -1. The handle is not
// inherited by programs the host starts, and a symbolic link or junction
// planted under the log's name is opened as itself and refused, as is a
// file with a second name, a directory, or anything that is not a disk
// file (a pipe, a device). Only then is the file emptied. The runtime's
// append mode keeps every line at the file's end even when someone else
// empties the file meanwhile. Other processes may read and write the file
// while it is open, but not delete or rename it.
int OpenLog(const char* path) {
    HANDLE handle =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const DWORD refused =
        FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & refused) != 0 || information.nNumberOfLinks != 1 ||
        !SetEndOfFile(handle)) {
        CloseHandle(handle);
        return -1;
    }
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY | _O_NOINHERIT);
    if (descriptor < 0) {
        CloseHandle(handle);
    }
    return descriptor;
}
#endif

// Hands bytes straight to the operating system: there is no stream buffer
// in between, so a line is in the file, for others to read, as soon as this
// returns. A write that fails is not reported (the log stays open for the
// next line, which goes through once the device has room again); a short
// one, or one interrupted by a signal, is continued.
void WriteAll(int descriptor, const char* bytes, std::size_t length) {
    while (length != 0) {
#ifdef _WIN32
        const int wrote = _write(descriptor, bytes, static_cast<unsigned int>(length));
#else
        const ssize_t wrote = write(descriptor, bytes, length);
#endif
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        bytes += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
}

// Writes text with each line feed as CR LF. A line with line feeds inside
// (a multi-line value or statement) is put together in a buffer of its own
// first: two writes per line feed would make a value with a line feed every
// few bytes cost milliseconds. A run too long for the buffer goes out
// straight from text.
void WriteWithCrLf(int descriptor, const char* text, const char* end) {
    char pieces[4096];
    std::size_t used = 0;
    while (text != end) {
        const char* lineFeed =
            static_cast<const char*>(std::memchr(text, '\n', static_cast<std::size_t>(end - text)));
        const char* const runEnd = lineFeed != nullptr ? lineFeed : end;
        const std::size_t run = static_cast<std::size_t>(runEnd - text);
        if (run > sizeof pieces - used) {
            WriteAll(descriptor, pieces, used);
            used = 0;
        }
        if (run >= sizeof pieces) {
            WriteAll(descriptor, text, run);
        } else {
            std::memcpy(pieces + used, text, run);
            used += run;
        }
        if (lineFeed == nullptr) {
            break;
        }
        if (used > sizeof pieces - 2) {
            WriteAll(descriptor, pieces, used);
            used = 0;
        }
        pieces[used++] = '\r';
        pieces[used++] = '\n';
        text = lineFeed + 1;
    }
    WriteAll(descriptor, pieces, used);
}

int CloseLog(int descriptor) {
#ifdef _WIN32
    return _close(descriptor);
#else
    return close(descriptor);
#endif
}

}  // namespace

PluginBase::PluginBase() : logFile(-1), startedIn(0), logBuffer() {}

PluginBase::~PluginBase() {
    PluginBase::Stop();
}

void* PluginBase::Destroy(unsigned int) {
    PluginBase::Stop();
    return this;
}

std::int32_t PluginBase::Start(const char* path) {
    // A second Start without Stop must not leak the open descriptor.
    PluginBase::Stop();
#ifndef _WIN32
    WatchForks();
    startedIn = forkGeneration;
#endif
    if (path == nullptr) {
        return 0;
    }
    // The file is written in binary: the CR LF translation is done in Log,
    // so the file holds the same bytes on every platform.
    logFile = OpenLog(path);
    return logFile < 0 ? 0 : 1;
}

bool PluginBase::IsForkedCopy() const {
#ifndef _WIN32
    return startedIn != forkGeneration;
#else
    return false;
#endif
}

void PluginBase::ForgetLog() {
    if (logFile < 0) {
        return;
    }
    // Nothing is ever left pending in this process: closing the descriptor
    // only drops its reference to the parent's open file.
    CloseLog(logFile);
    logFile = -1;
}

std::int32_t PluginBase::Stop() {
    if (IsForkedCopy()) {
        ForgetLog();
        return 0;
    }
    if (logFile < 0) {
        return 0;
    }
    const int closed = CloseLog(logFile);
    logFile = -1;
    return closed == 0 ? 1 : 0;
}

void PluginBase::Log(const char* format, ...) {
    if (logFile < 0 || format == nullptr) {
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

    // Each line feed goes out as CR LF.
    PercentToTilde(logBuffer, length);
    char* const end = logBuffer + length;
    char* const lineFeed = static_cast<char*>(std::memchr(logBuffer, '\n', length));
    if (lineFeed == nullptr) {
        WriteAll(logFile, logBuffer, length);
    } else if (lineFeed + 1 == end) {
        // Only the line's own closing line feed: the byte after it is the
        // NUL, inside logBuffer, so the CR LF fits in place and the line goes
        // out in one write.
        lineFeed[0] = '\r';
        lineFeed[1] = '\n';
        WriteAll(logFile, logBuffer, length + 1);
    } else {
        WriteWithCrLf(logFile, logBuffer, end);
    }
}
