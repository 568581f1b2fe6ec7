#include "Session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Separator.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// The plugin's lines for every request, and the most text a log line
// holds, its closing line feed included.
const std::string_view kRequest = "o Got request: ";
const std::string_view kResponse = "o Sent response (";
const std::string_view kResponseBytes = " bytes): ";
const std::string_view kNoRow = "o Empty set\r\no Sent response (-1 bytes): \r\n";
const std::size_t kLogLineBytes = 65535;

// Reading the log back after every FETCH costs a system call or two per row,
// which made orvi-host take 1.6 times as long as the plugin alone for short
// rows. Rows are kept, and the log read, once per batch of this much output,
// log text or FETCHes.
const std::size_t kOutputBatch = 64 * 1024;
const std::size_t kLogBatch = 1024 * 1024;
const std::size_t kFetchBatch = 4096;

std::size_t DecimalDigits(std::size_t value) {
    std::size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

std::size_t CountLineFeeds(const char* text, std::size_t length) {
    std::size_t count = 0;
    const char* const end = text + length;
    for (const char* at = text;; ++at) {
        at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (at == nullptr) {
            return count;
        }
        ++count;
    }
}

// The bytes that the plugin's line prefix + text + line feed takes in the
// log file: the line is cut to kLogLineBytes with its line feed kept, every
// line feed is stored as CR LF, and "%" shown as "~" changes no length.
// lineFeeds: those of the text that the line keeps.
std::size_t LoggedBytes(std::size_t prefix, const char* text, std::size_t length,
                        std::size_t& lineFeeds) {
    std::size_t kept = length;
    std::size_t bytes = prefix + length + 1;
    if (bytes > kLogLineBytes) {
        kept = kLogLineBytes - 1 - prefix;
        bytes = kLogLineBytes;
    }
    lineFeeds = CountLineFeeds(text, kept);
    return bytes + lineFeeds + 1;
}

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
    logText.clear();
    fetches.clear();
    pendingLogBytes = 0;
    inError = false;
    fetches.reserve(kFetchBatch);
    const FileState before = FileState::Of(log.Path());
    const std::int32_t started = plugin->table->Start(plugin, directory.c_str());
    const FileState after = FileState::Of(log.Path());
    logWritten = after.exists && (started == 1 || after != before);
    Settle();
    return started == 1;
}

void Session::ExecAndPrint(const std::string& sql) {
    Echo("EXEC " + sql);
    Exec(sql);
    for (;;) {
        const std::string_view row = Fetch(options.capacity);
        if (row.empty()) {
            break;
        }
        PrintRow(row);
    }
}

void Session::Exec(const std::string& sql) {
    std::string text = sql;
    plugin->table->HandleRequest(plugin, 0, "EXEC", &text[0]);
    std::size_t lineFeeds = 0;
    pendingLogBytes += LoggedBytes(kRequest.size(), sql.data(), sql.size(), lineFeeds);
    Settle();
}

std::string_view Session::Fetch(std::uint32_t capacity) {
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

    // The plugin ends every FETCH with "o Sent response (N bytes): TEXT",
    // N the length of the row text, so the length of that line in the file
    // is known: line feeds inside the row text are not taken for the start
    // of a line. An empty row text is most often the end of the result,
    // which the plugin logs as no row.
    PendingFetch fetch;
    fetch.outputAt = output.size();
    fetch.rowBytes = lastLength;
    std::size_t lineFeeds = 0;
    fetch.responseBytes =
        LoggedBytes(kResponse.size() + DecimalDigits(lastLength) + kResponseBytes.size(),
                    buffer.data(), lastLength, lineFeeds);
    fetch.multiLine = lineFeeds > 0;
    fetches.push_back(fetch);
    pendingLogBytes += lastLength == 0 ? kNoRow.size() : fetch.responseBytes;
    if (showEveryRequest || fetches.size() >= kFetchBatch || pendingLogBytes >= kLogBatch) {
        Settle();
    }
    return std::string_view(buffer.data(), lastLength);
}

bool Session::Stop() {
    const std::int32_t stopped = plugin->table->Stop(plugin);
    Settle();
    return stopped == 1;
}

void Session::PrintRow(std::string_view row) {
    AppendShown(output, row);
    output += '\n';
    if (showEveryRequest || output.size() - outputWritten >= kOutputBatch) {
        Settle();
    }
}

void Session::Echo(const std::string& request) {
    if (options.echo) {
        output += "> ";
        output += request;
        output += '\n';
    }
}

void Session::Settle() {
    // When the log grew by just the lines that the requests since the last
    // look always write, it holds no error line: nothing to read. Otherwise
    // (an error line, the lines of Start and Stop, an empty row text that
    // was a row) it is read and walked line by line.
    if (logWritten &&
        !(logText.empty() && pendingLogBytes > 0 && log.SkipIfGrownBy(pendingLogBytes))) {
        log.ReadNew(logText);
        ShowLoggedErrors();
    } else {
        inError = false;  // what was passed over began with "o "
    }
    fetches.clear();
    pendingLogBytes = 0;
    WriteOutput(output.size());
    output.clear();
    outputWritten = 0;
    if (showEveryRequest) {
        std::fflush(stdout);
    }
}

void Session::PrintLog() {
    Settle();
    std::fflush(stderr);
    std::printf("-- log %s --\n", log.Path().c_str());
    // Row texts in the log are shown as rows are; every other line as
    // it was written.
    std::string shown;
    for (const std::string& line : log.AllLines()) {
        const std::size_t textStart = line.find("): ");
        shown.clear();
        if (line.compare(0, kResponse.size(), kResponse) == 0 && textStart != std::string::npos) {
            shown.append(line, 0, textStart + 3);
            AppendShown(shown, std::string_view(line).substr(textStart + 3));
        } else {
            shown = line;
        }
        shown += '\n';
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
    std::fflush(stdout);
}

void Session::ShowLoggedErrors() {
    const std::string_view text = logText;
    std::size_t next = 0;  // the FETCH whose lines come next
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            break;  // a line still being written: the rest comes next time
        }
        if (next < fetches.size() && text.compare(at, kResponse.size(), kResponse) == 0) {
            // This FETCH's last line. Its length is checked against the
            // count it gives, so that a row that is not the one expected
            // (a log some of whose writes failed) ends at the next line feed.
            const PendingFetch& fetch = fetches[next];
            std::size_t lineEnd = end + 1;
            if (fetch.multiLine && at + fetch.responseBytes <= text.size() &&
                text.compare(at + fetch.responseBytes - 2, 2, "\r\n") == 0) {
                const std::string count = std::to_string(fetch.rowBytes);
                if (text.compare(at + kResponse.size(), count.size(), count) == 0 &&
                    text.compare(at + kResponse.size() + count.size(), kResponseBytes.size(),
                                 kResponseBytes) == 0) {
                    lineEnd = at + fetch.responseBytes;
                }
            }
            inError = false;
            at = lineEnd;
            ++next;
            continue;
        }
        std::size_t stop = end;
        if (stop > at && text[stop - 1] == '\r') {
            --stop;
        }
        // The lines before a FETCH's response line are its own, and shown
        // before its row; the lines after the last one are the request's
        // that settled, shown after all output.
        ShowLine(text.substr(at, stop - at),
                 next < fetches.size() ? fetches[next].outputAt : output.size());
        at = end + 1;
    }
    logText.erase(0, at);
}

// Error lines go to standard error, after the output printed before the
// request that logged them; stdout is flushed first so that a terminal, or a
// file both go to, shows them in that order.
void Session::ShowLine(std::string_view line, std::size_t outputAt) {
    // Every line the plugin starts begins "o " or "! "; anything else is the
    // rest of a message that held a line feed, as psqlODBC's diagnostics do.
    const bool error = line.substr(0, 2) == "! ";
    if (error || line.substr(0, 2) == "o ") {
        inError = error;
    }
    if (!inError) {
        return;
    }
    lastErrorShown = std::string(line);
    WriteOutput(outputAt);
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    requestFailed = true;
}

void Session::WriteOutput(std::size_t upTo) {
    if (upTo > outputWritten) {
        std::fwrite(output.data() + outputWritten, 1, upTo - outputWritten, stdout);
        outputWritten = upTo;
    }
}

// Each value between 0xAC bytes, shortened when asked, joined by the
// chosen separator; --raw shows the bytes unchanged.
void Session::AppendShown(std::string& shown, std::string_view text) const {
    if (options.raw && options.shorten == 0) {
        shown += text;
        return;
    }
    if (options.shorten == 0 && options.separator.size() == 1) {
        // The common case, a tab: the row as it is, then each separator
        // replaced in place.
        const std::size_t base = shown.size();
        shown += text;
        for (std::size_t at = FindSeparator(text, 0, options.bytes); at != std::string_view::npos;
             at = FindSeparator(text, at + 1, options.bytes)) {
            shown[base + at] = options.separator[0];
        }
        return;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = FindSeparator(text, start, options.bytes);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        AppendValue(shown, text.substr(start, stop - start));
        if (end == std::string_view::npos) {
            break;
        }
        if (options.raw) {
            shown += kSeparatorByte;
        } else {
            shown += options.separator;
        }
        start = end + 1;
    }
}

void Session::AppendValue(std::string& shown, std::string_view value) const {
    if (options.shorten == 0 || value.size() <= options.shorten) {
        shown += value;
        return;
    }
    // Do not end the shown part inside a UTF-8 sequence.
    std::size_t kept = options.shorten;
    while (kept > 0 && (static_cast<unsigned char>(value[kept]) & 0xC0) == 0x80) {
        --kept;
    }
    shown += value.substr(0, kept);
    shown += "...(" + std::to_string(value.size()) + " bytes)";
}
