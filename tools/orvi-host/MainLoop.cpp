#include "MainLoop.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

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

}  // namespace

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
