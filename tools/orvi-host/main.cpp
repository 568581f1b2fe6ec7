// orvi-host: drives the plugin library from the command line, through the
// exported GetClassObject and the four-slot table only, as a host built
// elsewhere would.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Input.h"
#include "Library.h"
#include "Options.h"
#include "Platform.h"
#include "Session.h"
#include "orvi_plugin.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

const int kExitStarted = 0;
const int kExitStartFailed = 1;
const int kExitUsage = 2;
const int kExitRequestFailed = 3;
const int kStandardInput = 0;
const int kStandardOutput = 1;
const int kStandardError = 2;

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

// How a script or the prompt is run.
struct Script {
    Session& session;
    const Options& options;
    std::string name;          // for messages: the file, or "stdin"
    bool interactive = false;  // a prompt at a terminal
    bool countRows = false;    // "(3 rows)" after a listing
    bool badLine = false;      // a line was refused
    bool quit = false;
};

// What one line did.
enum class Line { Done, Refused, Interrupted };

// Runs one line. Refused with error set when it is no request.
Line RunLine(Script& script, const std::string& rawLine, std::string& error) {
    Session& session = script.session;
    std::string line = rawLine;
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') {
        return Line::Done;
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
            return Line::Refused;
        }
        session.Echo("EXEC " + rest.substr(sqlStart));
        const std::size_t errorsBefore = session.ErrorLinesShown();
        session.Exec(rest.substr(sqlStart));
        if (script.interactive && session.ErrorLinesShown() == errorsBefore) {
            session.Remark("(run; FETCH reads its rows one at a time)");
        }
        return Line::Done;
    }
    if (SameWord(word, "FETCH")) {
        const std::string argument = Trim(rest);
        std::uint32_t capacity = script.options.capacity;
        if (!argument.empty() && !ParseCapacity(argument, capacity)) {
            error = "FETCH takes a capacity from 1 to 1024M, not '" + argument + "'";
            return Line::Refused;
        }
        session.Echo(argument.empty() ? "FETCH" : "FETCH " + argument);
        const std::string_view row = session.Fetch(capacity);
        if (script.interactive && row.empty()) {
            if (session.FetchGaveRow()) {
                session.PrintRow(row);
                session.Remark("(a row whose values are all NULL or empty)");
            } else {
                session.Remark("(no row: the end of the result)");
            }
        } else {
            session.PrintRow(row);
        }
        return Line::Done;
    }
    if (rest.find_first_not_of(" \t;") == std::string::npos &&
        (SameWord(word, "QUIT") || SameWord(word, "EXIT") || SameWord(word, "QUIT;") ||
         SameWord(word, "EXIT;"))) {
        script.quit = true;
        return Line::Done;
    }
    if (rest.find_first_not_of(" \t") == std::string::npos && SameWord(word, "HELP")) {
        session.Settle();
        std::fputs(PromptHelpText(), stdout);
        std::fflush(stdout);
        return Line::Done;
    }
    // Everything else that may begin a statement is one: SQL keywords,
    // a parenthesis, a comment.
    const unsigned char lead = static_cast<unsigned char>(line[first]);
    if (std::isalpha(lead) == 0 && lead != '(' && lead != '-' && lead != '/') {
        error =
            "not a request: '" + word + "' (want SQL, EXEC <sql>, FETCH [capacity], help or quit)";
        return Line::Refused;
    }
    std::size_t rows = 0;
    const bool whole = session.ExecAndPrint(line.substr(first), rows);
    if (!whole && script.interactive && platform::PendingSignal() == platform::kInterrupt) {
        platform::ClearSignal();
        session.Remark("(listing stopped after " + std::to_string(rows) +
                       (rows == 1 ? " row)" : " rows)"));
        return Line::Interrupted;
    }
    if (whole && script.countRows) {
        session.Settle();
        std::printf("(%zu %s)\n", rows, rows == 1 ? "row" : "rows");
        std::fflush(stdout);
    }
    return Line::Done;
}

// Runs the script to its end, or to its first failed line with
// --stop-on-error, or until a signal that ends the session.
void RunScript(Script& script, Input& input) {
    std::string line;
    for (unsigned long number = 1; !script.quit; ++number) {
        const Input::Got got = input.Next(line);
        if (got == Input::Got::End) {
            break;
        }
        if (got == Input::Got::Signal) {
            if (script.interactive && platform::PendingSignal() == platform::kInterrupt) {
                platform::ClearSignal();
                continue;  // Ctrl-C at the prompt: the line is cleared
            }
            return;
        }
        input.Remember(line);
        std::string error;
        const Line done = RunLine(script, line, error);
        if (done == Line::Refused) {
            // At the prompt a line typed wrong is only refused.
            script.badLine = !script.interactive;
            script.session.Say(script.interactive
                                   ? error
                                   : script.name + ":" + std::to_string(number) + ": " + error);
        }
        if (platform::PendingSignal() != 0) {
            return;
        }
        if (script.options.stopOnError && !script.interactive &&
            (script.badLine || script.session.RequestFailed())) {
            script.session.Say(script.name + ":" + std::to_string(number) +
                               ": stopped at the first failed line (--stop-on-error)");
            return;
        }
    }
    if (script.interactive && !script.quit) {
        std::fputc('\n', stderr);
    }
}

// The library to load when none is named: the one built beside orvi-host,
// else the one installed with it.
bool FindLibrary(std::string& path) {
    const std::string directory = Library::ProgramDirectory();
    const std::string candidates[] = {directory + ORVI_HOST_LIBRARY_NAME,
                                      directory + ORVI_HOST_INSTALLED_LIBRARY};
    for (const std::string& candidate : candidates) {
        const int probe = platform::OpenNamed(candidate);
        if (probe >= 0) {
            platform::Close(probe);
            path = candidate;
            return true;
        }
    }
    path = platform::NormalPath(candidates[0]) + " or " + platform::NormalPath(candidates[1]);
    return false;
}

int Run(const Options& options) {
    int scriptDescriptor = kStandardInput;
    if (!options.script.empty() && options.script != "-") {
        scriptDescriptor = platform::OpenNamed(options.script);
        if (scriptDescriptor < 0) {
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

    std::string logDirectory = options.logDirectory;
    if (logDirectory.empty()) {
        std::string error;
        if (!platform::DefaultLogDirectory(logDirectory, error)) {
            Complain("no directory for the log: " + error + "; name one with --log-dir");
            return kExitStartFailed;
        }
    }
    const std::string logPath = logDirectory + platform::kPathSeparator + ORVI_LOG_FILE_NAME;
    const std::string asRoot = platform::RootInAnotherUsersDirectory(logDirectory);
    if (!asRoot.empty()) {
        Complain("Start not tried: " + asRoot);
        return kExitStartFailed;
    }
    const bool typed = options.script == "-" && platform::IsTerminal(kStandardInput);
    if (options.logDirectory.empty() && platform::IsTerminal(kStandardError)) {
        Complain("the log is " + platform::NormalPath(logPath));
    }
    platform::CatchSignals();
    Session session(library.Plugin(), options, logPath);
    session.ShowEveryRequest(typed || platform::IsTerminal(kStandardOutput));
    if (!session.Start(logDirectory)) {
        const std::string shown = platform::NormalPath(logPath);
        if (session.LogWritten()) {
            // The log's last line is shown unless it has just been shown as
            // an error line.
            const std::vector<std::string> lines = session.Log().AllLines();
            const bool lastShown = !lines.empty() && lines.back() == session.LastErrorShown();
            Complain(
                "Start failed; see the log " + shown +
                (lines.empty() || lastShown ? std::string() : ", which ends: " + lines.back()));
        } else {
            const std::string why = platform::WhyNoLog(logDirectory, logPath);
            Complain("Start failed and wrote no log " + shown + ": " +
                     (why.empty() ? std::string("the plugin could not create it") : why));
        }
        session.Stop();
        if (options.showLog && session.LogWritten()) {
            session.PrintLog();
        }
        return kExitStartFailed;
    }

    bool badLine = false;
    for (const std::string& sql : options.statements) {
        std::size_t rows = 0;
        if (!session.ExecAndPrint(sql, rows)) {
            break;
        }
    }
    if (!options.script.empty() && platform::PendingSignal() == 0) {
        Input input(scriptDescriptor, typed ? "orvi> " : "",
                    typed ? platform::HistoryFile() : std::string());
        Script script{session, options, options.script == "-" ? "stdin" : options.script};
        script.interactive = typed;
        script.countRows = typed && platform::IsTerminal(kStandardOutput);
        RunScript(script, input);
        badLine = script.badLine;
    }
    if (scriptDescriptor != kStandardInput) {
        platform::Close(scriptDescriptor);
    }
    const int signal = platform::PendingSignal();
    const bool stopped = session.Stop();
    if (!stopped) {
        Complain("Stop returned 0: the log " + platform::NormalPath(logPath) +
                 " was not closed cleanly");
    }
    if (signal != 0) {
        platform::ExitForSignal(signal);
    }
    if (options.showLog) {
        session.PrintLog();
    }
    std::fflush(stdout);
    if (badLine) {
        return kExitUsage;
    }
    return session.RequestFailed() || session.LogFailed() || !stopped ? kExitRequestFailed
                                                                      : kExitStarted;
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
