#include "MainLoop.h"

#include <cstdio>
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

// What one line did.
enum class Line { Done, Refused, Interrupted };

// Runs a statement of bare SQL, whole, and lists its rows. At a terminal
// the listing ends with what came of it; the log gives no count of the rows
// a statement changed, so a statement without rows is only "done". -v shows
// it as it was read, which pasted back runs the same way.
Line RunStatement(Script& script, const std::string& sql) {
    Session& session = script.session;
    std::size_t rows = 0;
    const std::size_t errorsBefore = session.ErrorLinesShown();
    const bool failedBefore = session.LogFailed();
    const bool whole = session.ExecAndPrint(sql, rows, sql);
    if (!whole && script.interactive && platform::PendingSignal() == platform::kInterrupt) {
        // What was printed goes out while the Ctrl-C is still pending: only
        // as far as the output takes it without waiting (a reader that
        // stopped reading), and the rest is dropped, which is said.
        session.Settle();
        platform::ClearSignal();
        const std::string counted = std::to_string(rows) + (rows == 1 ? " row" : " rows");
        session.Remark(session.TakeOutputCut()
                           ? "(listing stopped after " + counted +
                                 "; the output took no more without waiting, and what it did not "
                                 "take was dropped, maybe from the middle of a row)"
                           : "(listing stopped after " + counted + ")");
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

Line RunExec(Script& script, const std::string& sql) {
    Session& session = script.session;
    session.Echo("EXEC " + sql);
    const std::size_t errorsBefore = session.ErrorLinesShown();
    session.Exec(sql);
    if (script.interactive && session.ErrorLinesShown() == errorsBefore) {
        session.Remark("(run; FETCH reads its rows one at a time)");
    }
    return Line::Done;
}

void DropStatement(Script& script) {
    script.scanner.Reset();
    script.statement.clear();
    script.statementIsExec = false;
    script.execWaiting = false;
    script.execFiller.clear();
    script.splitSaid = false;
}

// A message about the line being read, with its file and number in a
// script.
void SayHere(Script& script, const std::string& message) {
    script.session.Say(script.interactive ? message
                                          : script.name + ":" + std::to_string(script.requestLine) +
                                                ": " + message);
}

// Runs the statement read so far: its text up to end (npos: all of it),
// without the blanks before it and, for a held EXEC line, its line end.
Line RunRead(Script& script, std::size_t end) {
    std::string sql;
    sql.swap(script.statement);
    const bool exec = script.statementIsExec;
    DropStatement(script);
    if (end < sql.size()) {
        sql.resize(end);
    }
    while (!sql.empty() && (sql.back() == '\r' || sql.back() == ' ' || sql.back() == '\t')) {
        sql.pop_back();
    }
    const std::size_t first = sql.find_first_not_of(" \t\r\n");
    sql.erase(0, first == std::string::npos ? sql.size() : first);
    script.requestLine = script.statementLine;
    bool fromStdin = false;
    if (CopyThroughTheClient(sql, fromStdin)) {
        // psql sends a COPY's data itself; through ODBC no one does, and
        // psqlODBC loops in SQLExecDirect for ever, a CPU busy, unstoppable
        // by one signal. The data lines after it are no statements.
        script.badLine = true;
        script.copyData = fromStdin && !script.interactive;
        std::string message = CopyNotRun(fromStdin);
        if (script.copyData) {
            message += "; the data lines after it, up to \\., are skipped";
        }
        SayHere(script, message);
        return Line::Done;
    }
    script.session.Label(script.interactive
                             ? std::string()
                             : script.name + ":" + std::to_string(script.statementLine));
    return exec ? RunExec(script, sql) : RunStatement(script, sql);
}

// The words of psql's and sqlite3's that a user of theirs types first, and
// their own: a ';' after them, or an argument, is taken as a typing habit,
// never as SQL (no statement begins with these words).
enum class Command { None, Quit, Help };

bool QuitWord(const std::string& word) {
    return IsWord(word, {"QUIT", "EXIT", ".QUIT", ".EXIT"});
}

bool BackslashQuit(const std::string& word) {
    return IsWord(word, {"\\Q", "\\QUIT"});
}

std::string FirstWord(const std::string& line) {
    std::string text = Trim(line);
    while (!text.empty() && (text.back() == ';' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return text.substr(0, text.find_first_of(" \t"));
}

// psql's boolean values, as \set takes them; false when text is none.
bool OnOrOff(const std::string& text, bool& value) {
    const std::string word = Trim(text);
    if (IsWord(word, {"ON", "TRUE", "YES", "1"})) {
        value = true;
        return true;
    }
    if (IsWord(word, {"OFF", "FALSE", "NO", "0"})) {
        value = false;
        return true;
    }
    return false;
}

Command CommandOf(const std::string& line) {
    const std::string word = FirstWord(line);
    if (QuitWord(word) || BackslashQuit(word)) {
        return Command::Quit;
    }
    return IsWord(word, {"HELP", "\\?", "\\H", ".HELP", "?"}) ? Command::Help : Command::None;
}

// A blank line, a line of comments or a '#' line: after a held EXEC, not
// what decides whether its statement goes on (a statement pasted with a
// comment line in it), the line after it does.
bool Filler(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') {
        return true;
    }
    StatementScanner alone;
    return alone.Feed(line) == StatementScanner::Line::Blank && !alone.Open();
}

// Whether line is a request of its own, which an EXEC line held before it
// does not take in: blank, a comment or '#' line, EXEC, FETCH, help, quit,
// or a command of psql's or sqlite3's.
bool OwnRequest(const std::string& line) {
    if (Filler(line)) {
        return true;
    }
    const char lead = line[line.find_first_not_of(" \t")];
    const std::string word = FirstWord(line);
    return lead == '\\' || lead == '.' || CommandOf(line) != Command::None ||
           IsWord(word, {"EXEC", "FETCH"});
}

std::string BegunOn(const Script& script) {
    return script.interactive || script.statementLine == script.requestLine
               ? std::string("the statement")
               : "the statement begun on line " + std::to_string(script.statementLine);
}

// Refuses, with error set, a statement whose last word is quit or exit:
// "DELETE FROM victim quit" deletes every row in PostgreSQL, quit taken for
// an alias.
bool EndsWithQuit(Script& script, std::string& error) {
    const std::string word = script.scanner.LastWord();
    if (!QuitWord(word)) {
        return false;
    }
    error = BegunOn(script) + " ends with '" + word +
            "' and was not run: to leave, type \\q (also inside a statement), or " + word +
            " on a line of its own";
    DropStatement(script);
    return true;
}

// After a line of a statement was fed to the scanner: \q at its end leaves
// (what a ';' before it ended runs first, as in psql), a statement whose
// last word is quit or exit is refused, one that ended runs.
Line AfterFeed(Script& script, const StatementScanner& before, const std::string& raw,
               StatementScanner::Line read, std::string& error) {
    const std::string word = script.scanner.LastWord();
    const std::size_t wordAt = script.scanner.LastWordAt();
    if (BackslashQuit(word) && wordAt != std::string::npos) {
        script.quit = true;
        StatementScanner head = before;
        if (head.Feed(std::string_view(raw).substr(0, wordAt)) == StatementScanner::Line::Ends) {
            return RunRead(script, head.EndsAt());
        }
        if (head.Open()) {
            SayHere(script, BegunOn(script) + " was not finished: \\q dropped it, not run");
        }
        DropStatement(script);
        return Line::Done;
    }
    if (read == StatementScanner::Line::Blank) {
        DropStatement(script);  // a comment over several lines, alone
        return Line::Done;
    }
    if (read == StatementScanner::Line::Continue) {
        if (script.scanner.Split() && !script.splitSaid) {
            script.splitSaid = true;
            // The databases read this line's ';' differently: said, since
            // the statement takes in lines that one of them would run alone.
            SayHere(script, "the ';' at the end of this line does not end " + BegunOn(script) +
                                ", which goes on: " + script.scanner.OpenBecause());
        }
        return Line::Done;
    }
    // psql prints a hint and sends the line on; "DELETE FROM t" then
    // "quit;" would delete every row, "quit" taken for an alias.
    if (EndsWithQuit(script, error)) {
        return Line::Refused;
    }
    return RunRead(script, script.scanner.EndsAt());
}

// Runs one line. Refused with error set when it is no request. A line of
// bare SQL goes to the statement being read, which runs when a line ends
// it. raw: the line as it came, with the CR of a CR LF line end, which a
// statement keeps (inside a string it is part of the value).
Line RunLine(Script& script, Input& input, const std::string& line, const std::string& raw,
             unsigned long number, std::string& error) {
    Session& session = script.session;
    const Command command = CommandOf(line);
    if (script.scanner.Open()) {
        if (command == Command::Quit) {
            const std::string word = FirstWord(line);
            if (BackslashQuit(word)) {
                SayHere(script, BegunOn(script) + " was not finished: \\q dropped it, not run");
                DropStatement(script);
                script.quit = true;
                return Line::Done;
            }
            error = "'" + word + "' inside " + BegunOn(script) +
                    ": the statement was dropped, not run; \\q leaves, also inside a statement";
            DropStatement(script);
            return Line::Refused;
        }
        const StatementScanner before = script.scanner;
        script.statement += '\n';
        script.statement += raw;
        const StatementScanner::Line read = script.scanner.Feed(raw);
        return AfterFeed(script, before, raw, read, error);
    }
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') {
        return Line::Done;
    }
    const std::size_t wordEnd = line.find_first_of(" \t", first);
    const std::string word = line.substr(first, wordEnd - first);
    const std::string rest = wordEnd == std::string::npos ? std::string() : line.substr(wordEnd);
    session.Label(script.interactive ? std::string() : script.name + ":" + std::to_string(number));
    if (IsWord(word, {"EXEC"})) {
        // The statement is sent as written, apart from the blanks that
        // separate it from EXEC. A line that ends with a ';' is the
        // statement; so is one whose next line has not come yet (typed at
        // the prompt) or is a request of its own. A line open in a quote or
        // a comment, or followed at once by one that is no request (a
        // statement pasted over several lines), goes on as bare SQL does,
        // up to a ';' that ends a line: its first line never runs alone.
        const std::size_t sqlStart = rest.find_first_not_of(" \t");
        if (sqlStart == std::string::npos) {
            error = "EXEC needs a statement";
            return Line::Refused;
        }
        script.statementLine = number;
        script.statement = raw.substr(wordEnd + sqlStart);
        script.statementIsExec = true;
        const StatementScanner::Line read = script.scanner.Feed(script.statement);
        if (read == StatementScanner::Line::Ends) {
            return AfterFeed(script, StatementScanner(), script.statement, read, error);
        }
        if (!script.scanner.InsideQuoteOrComment()) {
            if (!input.LineWaiting()) {
                return EndsWithQuit(script, error) ? Line::Refused
                                                   : RunRead(script, std::string::npos);
            }
            script.execWaiting = true;
        }
        if (!script.scanner.Open()) {
            return RunRead(script, std::string::npos);  // a comment alone
        }
        return Line::Done;
    }
    if (IsWord(word, {"FETCH"})) {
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
    if (word == "\\set") {
        // psql's ON_ERROR_STOP: a script written for psql counts on it to
        // stop before what follows a failed statement (the DELETE after a
        // failed copy of the rows).
        const std::string setting = Trim(rest);
        const std::string name = setting.substr(0, setting.find_first_of(" \t"));
        if (name == "ON_ERROR_STOP" && OnOrOff(setting.substr(name.size()), script.stopOnError)) {
            return Line::Done;
        }
    }
    if (IsWord(word, {"DELIMITER"})) {
        // The mysql client's command: what follows ends at another
        // delimiter, and its ';'s are inside procedure and trigger bodies.
        // orvi-host would run those statements one by one, so nothing after
        // this line is run.
        error =
            "DELIMITER is a command of the mysql client, not SQL: orvi-host ends statements "
            "only at a ';' that ends a line, and would run the statements inside the "
            "bodies that follow one by one; " +
            std::string(script.interactive ? "a body with ';' inside BEGIN ... END is read whole "
                                             "without it"
                                           : "nothing after this line is run");
        script.endScript = !script.interactive;
        return Line::Refused;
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
        if (word.compare(0, 2, "\\d") == 0 || word == ".tables" || word == ".schema") {
            error +=
                "; the tables are listed by SQL: SELECT name FROM sqlite_master WHERE type = "
                "'table'; (SQLite), SELECT tablename FROM pg_tables WHERE schemaname = "
                "current_schema(); (PostgreSQL), SHOW TABLES; (MySQL, MariaDB)";
        }
        return Line::Refused;
    }
    script.statementLine = number;
    script.statement = raw;
    const StatementScanner before;
    const StatementScanner::Line read = script.scanner.Feed(raw);
    return AfterFeed(script, before, raw, read, error);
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
    if (!script.stopOnError || script.interactive) {
        return false;
    }
    // The log is read now, not at the end of the batch: the next request
    // must not go out after a failed one.
    session.Settle();
    if (!script.badLine && session.ErrorLinesShown() == errorsBefore &&
        session.LogFailed() == failedBefore) {
        return false;
    }
    session.Say(where + ": stopped at the first failed line (" +
                (script.options.stopOnError ? "--stop-on-error" : "\\set ON_ERROR_STOP") + ")");
    return true;
}

// What follows a line or a held EXEC: its error shown, its log lines read,
// Ctrl-C at the prompt taken. false when the session ends here.
bool AfterLine(Script& script, Line done, const std::string& where, const std::string& error,
               std::size_t errorsBefore, bool failedBefore) {
    Session& session = script.session;
    if (done == Line::Refused) {
        // At the prompt a line typed wrong is only refused.
        script.badLine = !script.interactive;
        session.Say(script.interactive ? error : where + ": " + error);
        if (script.endScript) {
            return false;
        }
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
        session.Settle();  // with the Ctrl-C pending, as for a listing stopped
        platform::ClearSignal();
        if (done != Line::Interrupted) {
            session.Remark(session.TakeOutputCut()
                               ? "(interrupted; the request had run to its end; the output took "
                                 "no more without waiting, and what it did not take was dropped)"
                               : "(interrupted; the request had run to its end)");
        }
        return true;
    }
    if (platform::PendingSignal() != 0 || session.OutputFailed()) {
        return false;
    }
    return !StopAfter(script, script.name + ":" + std::to_string(script.requestLine), errorsBefore,
                      failedBefore);
}

// Runs an EXEC line held for a look at the line after it, alone.
bool RunHeldExec(Script& script) {
    Session& session = script.session;
    const std::size_t errorsBefore = session.ErrorLinesShown();
    const bool failedBefore = session.LogFailed();
    std::string error;
    script.requestLine = script.statementLine;
    const Line done =
        EndsWithQuit(script, error) ? Line::Refused : RunRead(script, std::string::npos);
    return AfterLine(script, done, script.name + ":" + std::to_string(script.statementLine), error,
                     errorsBefore, failedBefore);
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
                DropStatement(script);
                continue;
            }
            return;
        }
        ++number;
        const std::string where = script.name + ":" + std::to_string(number);
        if (number == 1 && line.compare(0, 3, kByteOrderMark) == 0) {
            line.erase(0, 3);
        }
        const std::string raw = line;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        input.Remember(line);
        if (script.copyData) {
            script.copyData = line != "\\.";
            continue;
        }
        if (script.execWaiting) {
            if (Filler(line) && input.LineWaiting()) {
                script.execFiller.push_back(raw);
                continue;
            }
            if (!OwnRequest(line)) {
                script.execWaiting = false;  // a pasted statement goes on
                for (const std::string& held : script.execFiller) {
                    script.statement += '\n';
                    script.statement += held;
                    script.scanner.Feed(held);
                }
                script.execFiller.clear();
            } else if (!RunHeldExec(script)) {
                return;
            }
        }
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
                DropStatement(script);
            }
        } else {
            done = RunLine(script, input, line, raw, number, error);
        }
        if (!AfterLine(script, done, where, error, errorsBefore, failedBefore)) {
            return;
        }
    }
    if (script.execWaiting && !RunHeldExec(script)) {
        return;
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
