// orvi-host: drives the plugin library from the command line, through the
// exported GetClassObject and the four-slot table only, as a host built
// elsewhere would.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "Library.h"
#include "LogReader.h"
#include "Options.h"

namespace {

const int kExitStarted = 0;
const int kExitStartFailed = 1;
const int kExitUsage = 2;
const int kExitRequestFailed = 3;

const char kSeparatorByte = static_cast<char>(0xAC);

#ifdef _WIN32
const char kPathSeparator = '\\';
#else
const char kPathSeparator = '/';
#endif

void Complain(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "orvi-host: %s\n", message.c_str());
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

class Session {
public:
    Session(OrviPlugin* object, const Options& chosen, const std::string& logPath)
        : plugin(object), options(chosen), log(logPath) {}

    bool Start(const std::string& directory) {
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

    // Runs sql and prints its rows up to the first empty row text.
    void ExecAndPrint(const std::string& sql) {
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

    void Exec(const std::string& sql) {
        std::string text = sql;
        plugin->table->HandleRequest(plugin, 0, "EXEC", &text[0]);
        ShowErrors();
    }

    // The row text of one FETCH with the given capacity.
    std::string Fetch(std::uint32_t capacity) {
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

    // Stops the plugin; false when Stop reported a log not closed cleanly.
    bool Stop() {
        const std::int32_t stopped = plugin->table->Stop(plugin);
        if (logWritten) {
            ShowErrors();
        }
        return stopped == 1;
    }

    void PrintRow(const std::string& row) {
        const std::string shown = Display(row);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        std::fputc('\n', stdout);
    }

    void Echo(const std::string& request) {
        if (options.echo) {
            std::printf("> %s\n", request.c_str());
        }
    }

    void PrintLog() {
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

    bool RequestFailed() const { return requestFailed; }
    const std::string& LastErrorShown() const { return lastErrorShown; }
    // Whether this run's Start wrote the log at all.
    bool LogWritten() const { return logWritten; }
    const LogReader& Log() const { return log; }

private:
    // The error lines the log gained go to standard error; stdout is flushed
    // first so that a terminal shows rows and errors in the order they came.
    void ShowErrors() {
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
    std::string Display(const std::string& text) const {
        if (options.raw && options.shorten == 0) {
            return text;
        }
        const std::string separator =
            options.raw ? std::string(1, kSeparatorByte) : options.separator;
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
    std::size_t FindSeparator(const std::string& text, std::size_t start) const {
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

    void AppendValue(std::string& shown, const std::string& text, std::size_t start,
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

    OrviPlugin* plugin;
    const Options& options;
    LogReader log;
    std::string buffer;
    std::size_t lastLength = 0;
    bool requestFailed = false;
    bool logWritten = false;
    bool inError = false;  // the last line the log began was an error line
    std::string lastErrorShown;
};

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool SameWord(const std::string& word, const char* keyword) {
    if (word.size() != std::strlen(keyword)) {
        return false;
    }
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (std::toupper(static_cast<unsigned char>(word[k])) != keyword[k]) {
            return false;
        }
    }
    return true;
}

// Runs one script line. false with error set when it is no request.
bool RunLine(Session& session, const Options& options, const std::string& rawLine, bool interactive,
             std::string& error) {
    std::string line = rawLine;
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') {
        return true;
    }
    const std::size_t wordEnd = line.find_first_of(" \t", first);
    const std::string word = line.substr(first, wordEnd - first);
    const std::string rest = wordEnd == std::string::npos ? std::string() : line.substr(wordEnd);
    if (SameWord(word, "EXEC")) {
        // The statement is sent as written, apart from the blanks that
        // separate it from EXEC.
        const std::size_t sqlStart = rest.find_first_not_of(" \t");
        if (sqlStart == std::string::npos) {
            error = "EXEC needs a statement";
            return false;
        }
        session.Echo("EXEC " + rest.substr(sqlStart));
        session.Exec(rest.substr(sqlStart));
        return true;
    }
    if (SameWord(word, "FETCH")) {
        const std::string argument = Trim(rest);
        std::uint32_t capacity = options.capacity;
        if (!argument.empty() && !ParseCapacity(argument, capacity)) {
            error = "FETCH takes a capacity from 1 to 1024M, not '" + argument + "'";
            return false;
        }
        session.Echo(argument.empty() ? "FETCH" : "FETCH " + argument);
        const std::string row = session.Fetch(capacity);
        if (row.empty() && interactive) {
            std::fputs("(empty: the end of the rows, or a row whose one value is NULL or empty)\n",
                       stderr);
        } else {
            session.PrintRow(row);
        }
        return true;
    }
    error = "not a request: '" + word + "' (want EXEC <sql> or FETCH [capacity])";
    return false;
}

// Runs the script; false when a line was no request (the script stops there,
// except at a terminal, where the line is only refused).
bool RunScript(Session& session, const Options& options, std::istream& in, const std::string& name,
               bool interactive) {
    std::string line;
    for (unsigned long number = 1;; ++number) {
        if (interactive) {
            std::fflush(stdout);
            std::fputs("orvi> ", stderr);
            std::fflush(stderr);
        }
        if (!std::getline(in, line)) {
            break;
        }
        std::string error;
        if (!RunLine(session, options, line, interactive, error)) {
            if (!interactive) {
                Complain(name + ":" + std::to_string(number) + ": " + error);
                return false;
            }
            Complain(error);
        }
    }
    if (interactive) {
        std::fputc('\n', stderr);
    }
    return true;
}

// The library to load when none is named: the one built beside orvi-host,
// else the one installed with it.
bool FindLibrary(std::string& path) {
    const std::string directory = Library::ProgramDirectory();
    const std::string candidates[] = {directory + ORVI_HOST_LIBRARY_NAME,
                                      directory + ORVI_HOST_INSTALLED_LIBRARY};
    for (const std::string& candidate : candidates) {
        std::ifstream probe(candidate, std::ios::binary);
        if (probe) {
            path = candidate;
            return true;
        }
    }
    path = candidates[0] + " or " + candidates[1];
    return false;
}

int Run(const Options& options) {
    std::ifstream scriptFile;
    if (!options.script.empty() && options.script != "-") {
        scriptFile.open(options.script, std::ios::binary);
        if (!scriptFile) {
            Complain("cannot read the script " + options.script);
            return kExitUsage;
        }
    }

    std::string libraryPath = options.library;
    if (libraryPath.empty() && !FindLibrary(libraryPath)) {
        Complain("no plugin library found at " + libraryPath + "; name one with --library");
        return kExitUsage;
    }
    Library library;
    if (!library.Open(libraryPath)) {
        Complain(library.Error());
        return kExitUsage;
    }

    const std::string logPath = options.logDirectory + kPathSeparator + "orvi_odbc.txt";
    Session session(library.Plugin(), options, logPath);
    if (!session.Start(options.logDirectory)) {
        if (session.LogWritten()) {
            // The log's last line is shown unless it has just been shown as
            // an error line.
            const std::vector<std::string> lines = session.Log().AllLines();
            const bool lastShown = !lines.empty() && lines.back() == session.LastErrorShown();
            Complain(
                "Start failed; see the log " + logPath +
                (lines.empty() || lastShown ? std::string() : ", which ends: " + lines.back()));
        } else {
            Complain("Start failed and wrote no log: can " + logPath +
                     " be created (does the directory exist, is the path short enough)?");
        }
        session.Stop();
        if (options.showLog && session.LogWritten()) {
            session.PrintLog();
        }
        return kExitStartFailed;
    }

    bool scriptOk = true;
    for (const std::string& sql : options.statements) {
        session.ExecAndPrint(sql);
    }
    if (!options.script.empty()) {
        if (options.script == "-") {
            scriptOk = RunScript(session, options, std::cin, "stdin", isatty(fileno(stdin)) != 0);
        } else {
            scriptOk = RunScript(session, options, scriptFile, options.script, false);
        }
    }
    const bool stopped = session.Stop();
    if (!stopped) {
        Complain("Stop returned 0: the log " + logPath + " was not closed cleanly");
    }
    if (options.showLog) {
        session.PrintLog();
    }
    std::fflush(stdout);
    if (!scriptOk) {
        return kExitUsage;
    }
    return session.RequestFailed() || !stopped ? kExitRequestFailed : kExitStarted;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Rows are bytes: no CR added before line feeds, no code page games.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        Complain(error + "\nTry 'orvi-host --help'.");
        return kExitUsage;
    }
    if (options.action == Options::Action::Help) {
        std::fputs(HelpText(), stdout);
        return 0;
    }
    if (options.action == Options::Action::Version) {
        std::printf("orvi-host %s\n", ORVI_VERSION);
        return 0;
    }
    return Run(options);
}
