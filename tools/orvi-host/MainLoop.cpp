#include "MainLoop.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "Message.h"
#include "Platform.h"

namespace {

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

// What one line did.
enum class Line { Done, Refused, Interrupted };

// Runs a statement of bare SQL, whole, and lists its rows. At a terminal
// the listing ends with what came of it; the log gives no count of the rows
// a statement changed, so a statement without rows is only "done".
Line RunStatement(Script& script, const std::string& sql) {
    Session& session = script.session;
    std::size_t rows = 0;
    const std::size_t errorsBefore = session.ErrorLinesShown();
    const bool failedBefore = session.LogFailed();
    const bool whole = session.ExecAndPrint(sql, rows);
    if (!whole && script.interactive && platform::PendingSignal() == platform::kInterrupt) {
        platform::ClearSignal();
        session.Remark("(listing stopped after " + std::to_string(rows) +
                       (rows == 1 ? " row)" : " rows)"));
        return Line::Interrupted;
    }
    if (whole && script.countRows) {
        session.Settle();
        const std::string counted = std::to_string(rows) + (rows == 1 ? " row" : " rows");
        const bool failed =
            session.ErrorLinesShown() != errorsBefore || session.LogFailed() != failedBefore;
        std::string outcome;
        if (failed) {
            outcome = rows == 0 ? "(failed)" : "(" + counted + ", then it failed)";
        } else {
            outcome = rows == 0 ? "(done: no rows)" : "(" + counted + ")";
        }
        std::printf("%s\n", outcome.c_str());
        std::fflush(stdout);
    }
    return Line::Done;
}

// The words of psql's and sqlite3's that a user of theirs types first, and
// their own: a ';' after them, or an argument, is taken as a typing habit,
// never as SQL (no statement begins with these words).
enum class Command { None, Quit, Help };

Command CommandOf(const std::string& line) {
    std::string text = Trim(line);
    while (!text.empty() && (text.back() == ';' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    const std::string word = text.substr(0, text.find_first_of(" \t"));
    for (const char* quit : {"QUIT", "EXIT", "\\Q", ".QUIT", ".EXIT", "\\QUIT"}) {
        if (SameWord(word, quit)) {
            return Command::Quit;
        }
    }
    for (const char* help : {"HELP", "\\?", "\\H", ".HELP", "?"}) {
        if (SameWord(word, help)) {
            return Command::Help;
        }
    }
    return Command::None;
}

// Runs one line. Refused with error set when it is no request. A line of
// bare SQL goes to the statement being read, which runs when a line ends
// it.
Line RunLine(Script& script, const std::string& line, unsigned long number, std::string& error) {
    Session& session = script.session;
    if (script.scanner.Open()) {
        script.statement += '\n';
        script.statement += line;
        const StatementScanner::Line read = script.scanner.Feed(line);
        if (read != StatementScanner::Line::Ends) {
            if (read == StatementScanner::Line::Blank) {
                script.statement.clear();  // a comment over several lines, alone
            }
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
        } else if (script.options.echo && row.empty() && !session.FetchGaveRow()) {
            // With -v the requests are shown, and so is a FETCH past the
            // end, apart from a row of one NULL; without it both stay one
            // empty line, a line for every FETCH, as scripts read them.
            session.PrintLine("(no row)");
        } else {
            session.PrintRow(row);
        }
        if (row.size() >= capacity) {
            session.NoteFullRow(capacity);
        }
        return Line::Done;
    }
    const Command command = CommandOf(line);
    if (command == Command::Quit) {
        script.quit = true;
        return Line::Done;
    }
    if (command == Command::Help) {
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
            "not a request: '" + word + "' (want SQL, EXEC <sql>, FETCH [capacity], help or quit";
        if (lead == '\\' || lead == '.') {
            // psql's \d and sqlite3's .tables have no counterpart: the plugin
            // sends SQL and reads rows, without column names.
            error += "; of psql's and sqlite3's commands only \\q, .quit, \\? and .help are known";
        }
        error += ")";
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

const char kFirstHint[] =
    "Type help or \\? for help, quit or \\q to leave; SQL runs at a ';' that ends a line.";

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

}  // namespace

void RunScript(Script& script, Input& input, const std::string& prompt) {
    Session& session = script.session;
    std::string line;
    unsigned long number = 0;
    if (script.interactive) {
        SayLine(kFirstHint);
    }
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
        if (script.interactive && platform::PendingSignal() == platform::kInterrupt) {
            // Ctrl-C at the prompt ends what the line was doing, whatever it
            // was: the request in the driver runs to its end (the plugin
            // cannot cancel one), no further one is sent, and the prompt
            // comes back.
            platform::ClearSignal();
            if (done != Line::Interrupted) {
                session.Remark("(interrupted; the request had run to its end)");
            }
            continue;
        }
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
