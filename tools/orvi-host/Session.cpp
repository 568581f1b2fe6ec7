#include "Session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

const char kSeparatorByte = static_cast<char>(0xAC);

// What the log file looked like before Start, to tell afterwards whether
// Start wrote it at all.
struct FileState {
    bool exists = false;
    long long size = 0;
    long long modified = 0;
    long long modifiedNanoseconds = 0;

    static FileState Of(const std::string& path) {
        FileState state;
#ifdef _WIN32
        // The C runtime's stat has whole seconds only; two failing runs
        // within one second would look alike.
        WIN32_FILE_ATTRIBUTE_DATA info;
        if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info) != 0) {
            state.exists = true;
            state.size = (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
            state.modified = (static_cast<long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime;
        }
#else
        struct stat info;
        if (stat(path.c_str(), &info) == 0) {
            state.exists = true;
            state.size = static_cast<long long>(info.st_size);
            state.modified = static_cast<long long>(info.st_mtim.tv_sec);
            state.modifiedNanoseconds = static_cast<long long>(info.st_mtim.tv_nsec);
        }
#endif
        return state;
    }
    bool operator!=(const FileState& other) const {
        return exists != other.exists || size != other.size || modified != other.modified ||
               modifiedNanoseconds != other.modifiedNanoseconds;
    }
};

}  // namespace

bool Session::Start(const std::string& directory) {
    // A Start that fails before opening its log leaves an older log in
    // place; its lines are no news of this run.
    log.Reset();
    const FileState before = FileState::Of(log.Path());
    const std::int32_t started = plugin->table->Start(plugin, directory.c_str());
    const FileState after = FileState::Of(log.Path());
    logWritten = after.exists && (started == 1 || after != before);
    if (logWritten) {
        ShowErrors();
    }
    return started == 1;
}

void Session::ExecAndPrint(const std::string& sql) {
    Echo("EXEC " + sql);
    Exec(sql);
    for (;;) {
        const std::string row = Fetch(options.capacity);
        if (row.empty()) {
            break;
        }
        PrintRow(row);
    }
}

void Session::Exec(const std::string& sql) {
    std::string text = sql;
    plugin->table->HandleRequest(plugin, 0, "EXEC", &text[0]);
    ShowErrors();
}

std::string Session::Fetch(std::uint32_t capacity) {
    // The capacity is the length of the string handed in, so the buffer
    // is kept full of non-NUL bytes; only what the last response
    // overwrote needs refilling.
    if (buffer.size() != capacity) {
        buffer.assign(capacity, ' ');
    } else {
        std::memset(&buffer[0], ' ', std::min(lastLength + 1, buffer.size()));
    }
    plugin->table->HandleRequest(plugin, 0, "FETCH", &buffer[0]);
    lastLength = std::strlen(buffer.c_str());
    ShowErrors();
    return std::string(buffer.c_str(), lastLength);
}

bool Session::Stop() {
    const std::int32_t stopped = plugin->table->Stop(plugin);
    if (logWritten) {
        ShowErrors();
    }
    return stopped == 1;
}

void Session::PrintRow(const std::string& row) {
    const std::string shown = Display(row);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fputc('\n', stdout);
}

void Session::Echo(const std::string& request) {
    if (options.echo) {
        std::printf("> %s\n", request.c_str());
    }
}

void Session::PrintLog() {
    std::fflush(stderr);
    std::printf("-- log %s --\n", log.Path().c_str());
    // Row texts in the log are shown as rows are; every other line as
    // it was written.
    const std::string response = "o Sent response (";
    for (const std::string& line : log.AllLines()) {
        const std::size_t textStart = line.find("): ");
        if (line.compare(0, response.size(), response) == 0 && textStart != std::string::npos) {
            const std::string shown =
                line.substr(0, textStart + 3) + Display(line.substr(textStart + 3));
            std::fwrite(shown.data(), 1, shown.size(), stdout);
            std::fputc('\n', stdout);
        } else {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
        }
    }
    std::fflush(stdout);
}

// The error lines the log gained go to standard error; stdout is flushed
// first so that a terminal shows rows and errors in the order they came.
void Session::ShowErrors() {
    const std::vector<std::string> lines = log.NewLines();
    for (const std::string& line : lines) {
        // Every line the plugin starts begins "o " or "! "; anything else
        // is the rest of a message that held a line feed, as psqlODBC's
        // diagnostics do.
        const bool error = line.compare(0, 2, "! ") == 0;
        if (error || line.compare(0, 2, "o ") == 0) {
            inError = error;
        }
        if (inError) {
            lastErrorShown = line;
            std::fflush(stdout);
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fputc('\n', stderr);
            requestFailed = true;
        }
    }
}

// Each value between 0xAC bytes, shortened when asked, joined by the
// chosen separator; --raw shows the bytes unchanged.
std::string Session::Display(const std::string& text) const {
    if (options.raw && options.shorten == 0) {
        return text;
    }
    const std::string separator = options.raw ? std::string(1, kSeparatorByte) : options.separator;
    std::string shown;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = FindSeparator(text, start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        AppendValue(shown, text, start, stop - start);
        if (end == std::string::npos) {
            break;
        }
        shown += separator;
        start = end + 1;
    }
    return shown;
}

// The next column separator from start on. In UTF-8 text the byte 0xAC
// also occurs inside characters (ì is C3 AC, 京 is E4 BA AC); unless told
// that the text is in a single-byte code page, a 0xAC that completes a
// well-formed UTF-8 sequence is taken as part of its character. Values
// come whole, so a separator never falls inside one.
std::size_t Session::FindSeparator(const std::string& text, std::size_t start) const {
    if (options.bytes) {
        return text.find(kSeparatorByte, start);
    }
    std::size_t at = start;
    while (at < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const std::size_t following = lead >= 0xF0 && lead <= 0xF4   ? 3
                                      : lead >= 0xE0 && lead <= 0xEF ? 2
                                      : lead >= 0xC2 && lead <= 0xDF ? 1
                                                                     : 0;
        std::size_t k = 1;
        while (k <= following && at + k < text.size() &&
               (static_cast<unsigned char>(text[at + k]) & 0xC0) == 0x80) {
            ++k;
        }
        if (following > 0 && k == following + 1) {
            at += k;
            continue;
        }
        if (text[at] == kSeparatorByte) {
            return at;
        }
        ++at;
    }
    return std::string::npos;
}

void Session::AppendValue(std::string& shown, const std::string& text, std::size_t start,
                          std::size_t length) const {
    if (options.shorten == 0 || length <= options.shorten) {
        shown.append(text, start, length);
        return;
    }
    // Do not end the shown part inside a UTF-8 sequence.
    std::size_t kept = options.shorten;
    while (kept > 0 && (static_cast<unsigned char>(text[start + kept]) & 0xC0) == 0x80) {
        --kept;
    }
    shown.append(text, start, kept);
    shown += "...(" + std::to_string(length) + " bytes)";
}
