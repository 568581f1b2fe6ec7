// orvi-host: drives the plugin library from the command line, through the
// exported GetClassObject and the four-slot table only, as a host built
// elsewhere would.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "Library.h"
#include "Options.h"
#include "Session.h"

namespace {

const int kExitStarted = 0;
const int kExitStartFailed = 1;
const int kExitUsage = 2;
const int kExitRequestFailed = 3;

#ifdef _WIN32
const char kPathSeparator = '\\';
#else
const char kPathSeparator = '/';
#endif

void Complain(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "orvi-host: %s\n", message.c_str());
}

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
        const std::string_view row = session.Fetch(capacity);
        if (row.empty() && interactive) {
            session.Settle();
            std::fflush(stdout);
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
            session.Settle();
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
    const bool typed = options.script == "-" && isatty(fileno(stdin)) != 0;
    session.ShowEveryRequest(typed || isatty(fileno(stdout)) != 0);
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
            scriptOk = RunScript(session, options, std::cin, "stdin", typed);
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
