// orvi-host: drives the plugin library from the command line, through the
// exported GetClassObject and the four-slot table only, as a host built
// elsewhere would.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Input.h"
#include "Library.h"
#include "Options.h"
#include "Platform.h"
#include "Session.h"
#include "Statement.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

const int kExitStarted = 0;
const int kExitStartFailed = 1;
const int kExitUsage = 2;
const int kExitRequestFailed = 3;
const int kExitOutputFailed = 4;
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
    Script(Session& running, const Options& chosen, std::string shownName)
        : session(running), options(chosen), name(std::move(shownName)) {}

    Session& session;
    const Options& options;
    std::string name;          // for messages: the file, or "stdin"
    bool interactive = false;  // a prompt at a terminal
    bool countRows = false;    // "(3 rows)" after a listing
    bool badLine = false;      // a line was refused
    bool quit = false;
    // The statement of bare SQL being read, and the line it began on.
    StatementScanner scanner;
    std::string statement;
    unsigned long statementLine = 0;
    unsigned long requestLine = 0;  // the line named for the requests just sent
};

// What one line did.
enum class Line { Done, Refused, Interrupted };

// Runs a statement of bare SQL, whole, and lists its rows.
Line RunStatement(Script& script, const std::string& sql) {
    Session& session = script.session;
    std::size_t rows = 0;
    const bool whole = session.ExecAndPrint(sql, rows);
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

// Runs one line. Refused with error set when it is no request. A line of
// bare SQL goes to the statement being read, which runs when a line ends
// it.
Line RunLine(Script& script, const std::string& line, unsigned long number, std::string& error) {
    Session& session = script.session;
    if (script.scanner.Open()) {
        script.statement += '\n';
        script.statement += line;
        if (script.scanner.Feed(line) != StatementScanner::Line::Ends) {
            return Line::Done;
        }
        std::string sql;
        sql.swap(script.statement);
        script.requestLine = script.statementLine;
        session.Label(script.interactive
                          ? std::string()
                          : script.name + ":" + std::to_string(script.statementLine));
        return RunStatement(script, sql.substr(sql.find_first_not_of(" \t\n")));
    }
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') {
        return Line::Done;
    }
    const std::size_t wordEnd = line.find_first_of(" \t", first);
    const std::string word = line.substr(first, wordEnd - first);
    const std::string rest = wordEnd == std::string::npos ? std::string() : line.substr(wordEnd);
    session.Label(script.interactive ? std::string() : script.name + ":" + std::to_string(number));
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
    script.statementLine = number;
    script.statement = line;
    if (script.scanner.Feed(line) != StatementScanner::Line::Ends) {
        if (!script.scanner.Open()) {
            script.statement.clear();  // a comment alone
        }
        return Line::Done;
    }
    std::string sql;
    sql.swap(script.statement);
    return RunStatement(script, sql.substr(first));
}

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// Whether the session should stop after a line that failed: with
// --stop-on-error, a line refused or a request whose error lines the log
// showed since errorsBefore.
bool StopAfter(Script& script, const std::string& where, std::size_t errorsBefore,
               bool failedBefore) {
    Session& session = script.session;
    if (!script.options.stopOnError || script.interactive) {
        return false;
    }
    // The log is read now, not at the end of the batch: the next request
    // must not go out after a failed one.
    session.Settle();
    if (!script.badLine && session.ErrorLinesShown() == errorsBefore &&
        session.LogFailed() == failedBefore) {
        return false;
    }
    session.Say(where + ": stopped at the first failed line (--stop-on-error)");
    return true;
}

// Runs the script to its end, or to its first failed line with
// --stop-on-error, or until a signal that ends the session.
void RunScript(Script& script, Input& input, const std::string& prompt) {
    Session& session = script.session;
    std::string line;
    unsigned long number = 0;
    while (!script.quit) {
        input.SetPrompt(script.scanner.Open() && !prompt.empty() ? " ...> " : prompt);
        const Input::Got got = input.Next(line);
        if (got == Input::Got::End) {
            break;
        }
        if (got == Input::Got::Failed) {
            script.badLine = true;
            session.Say(script.name + ": cannot be read after line " + std::to_string(number) +
                        ": " + input.Error());
            return;
        }
        if (got == Input::Got::Signal) {
            if (script.interactive && platform::PendingSignal() == platform::kInterrupt) {
                // Ctrl-C at the prompt: the line is cleared, and the
                // statement typed so far with it.
                platform::ClearSignal();
                script.scanner.Reset();
                script.statement.clear();
                continue;
            }
            return;
        }
        ++number;
        const std::string where = script.name + ":" + std::to_string(number);
        if (number == 1 && line.compare(0, 3, kByteOrderMark) == 0) {
            line.erase(0, 3);
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        input.Remember(line);
        std::string error;
        Line done = Line::Refused;
        const std::size_t errorsBefore = session.ErrorLinesShown();
        const bool failedBefore = session.LogFailed();
        script.requestLine = number;
        const std::size_t nul = line.find('\0');
        if (nul != std::string::npos) {
            // The plugin takes C strings: the request would end at the NUL.
            error = "a NUL byte at byte " + std::to_string(nul + 1) + "; the line is not run";
            if (script.scanner.Open()) {
                error +=
                    ", nor the statement begun on line " + std::to_string(script.statementLine);
                script.scanner.Reset();
                script.statement.clear();
            }
        } else {
            done = RunLine(script, line, number, error);
        }
        if (done == Line::Refused) {
            // At the prompt a line typed wrong is only refused.
            script.badLine = !script.interactive;
            session.Say(script.interactive ? error : where + ": " + error);
        } else if (!script.interactive) {
            // The error lines of this line's requests are shown with its
            // name and number.
            session.Settle();
        }
        session.Label(std::string());
        if (platform::PendingSignal() != 0 || session.OutputFailed()) {
            return;
        }
        if (StopAfter(script, script.name + ":" + std::to_string(script.requestLine), errorsBefore,
                      failedBefore)) {
            return;
        }
    }
    if (script.scanner.Open()) {
        // psql would run it; sqlite3 refuses it. What was not finished may
        // be a statement cut short (a DELETE without its WHERE), so it is
        // refused, and the exit status says so.
        script.badLine = true;
        session.Say(script.name + ":" + std::to_string(script.statementLine) +
                    ": the statement begun here is not finished (" + script.scanner.OpenBecause() +
                    ") and was not run");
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
            Complain("cannot read the script " + options.script + ": " + std::strerror(errno));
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
    const std::string logPath = logDirectory + platform::kPathSeparator + "orvi_odbc.txt";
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
    bool stoppedEarly = false;
    for (std::size_t k = 0; k < options.statements.size() && !session.Halted(); ++k) {
        const std::size_t errorsBefore = session.ErrorLinesShown();
        const bool failedBefore = session.LogFailed();
        std::size_t rows = 0;
        if (!session.ExecAndPrint(options.statements[k], rows)) {
            break;
        }
        if (options.stopOnError) {
            session.Settle();
            if (session.ErrorLinesShown() != errorsBefore || session.LogFailed() != failedBefore) {
                session.Say("-e " + std::to_string(k + 1) + " (" + options.statements[k] +
                            "): stopped at the first failed request (--stop-on-error)");
                stoppedEarly = true;
                break;
            }
        }
    }
    if (!options.script.empty() && !session.Halted() && !stoppedEarly) {
        const std::string prompt = typed ? "orvi> " : "";
        Input input(scriptDescriptor, prompt, typed ? platform::HistoryFile() : std::string());
        Script script(session, options, options.script == "-" ? "stdin" : options.script);
        script.interactive = typed;
        script.countRows = typed && platform::IsTerminal(kStandardOutput);
        RunScript(script, input, prompt);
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
        platform::ExitForSignal(platform::PendingSignal() != 0 ? platform::PendingSignal()
                                                               : signal);
    }
    if (options.showLog && !session.OutputFailed()) {
        session.PrintLog();
    }
    if (!session.FlushOutput()) {
        if (platform::PendingSignal() != 0) {
            platform::ExitForSignal(platform::PendingSignal());  // SIGPIPE at the last flush
        }
        Complain("cannot write the rows to standard output: " + session.OutputError() +
                 "; rows are missing, and no request was sent after the failed write");
        return kExitOutputFailed;
    }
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
    if (options.action != Options::Action::Run) {
        errno = 0;
        if (options.action == Options::Action::Help) {
            std::fputs(HelpText(), stdout);
        } else {
            std::printf("orvi-host %s\n", ORVI_VERSION);
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            Complain(std::string("cannot write to standard output: ") +
                     std::strerror(errno != 0 ? errno : EIO));
            return kExitOutputFailed;
        }
        return 0;
    }
    // Rows written to a closed standard output are lost, and the first
    // file opened would take its number: the plugin's log, say, which
    // would then get the rows.
    platform::KeepStandardStream(kStandardInput);
    const bool outputOpen = platform::KeepStandardStream(kStandardOutput);
    platform::KeepStandardStream(kStandardError);
    if (!outputOpen) {
        Complain("standard output is closed: nothing would show the rows; nothing was run");
        return kExitOutputFailed;
    }
    return Run(options);
}
