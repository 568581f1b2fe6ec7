// The main loop: the lines of a script, or of the prompt, read and run one
// by one; bare SQL up to the ';' that ends it (Statement.h).
#ifndef ORVI_TOOLS_ORVI_HOST_MAINLOOP_H
#define ORVI_TOOLS_ORVI_HOST_MAINLOOP_H

#include <string>
#include <utility>
#include <vector>

#include "Input.h"
#include "Options.h"
#include "Session.h"
#include "Statement.h"

// How a script or the prompt is run.
struct Script {
    Script(Session& running, const Options& chosen, std::string shownName)
        : session(running),
          options(chosen),
          name(std::move(shownName)),
          stopOnError(chosen.stopOnError) {}

    Session& session;
    const Options& options;
    std::string name;          // for messages: the file, or "stdin"
    bool interactive = false;  // a prompt at a terminal
    bool countRows = false;    // "(3 rows)" after a listing
    bool badLine = false;      // a line was refused
    bool quit = false;
    // --stop-on-error, or psql's \set ON_ERROR_STOP on in the script.
    bool stopOnError = false;
    // A line after which nothing of the script can be read as it was
    // meant (DELIMITER): the script ends there.
    bool endScript = false;
    // The data lines of a refused COPY ... FROM STDIN, up to "\.", are
    // skipped: they are no statements.
    bool copyData = false;
    // The statement being read (bare SQL, or an EXEC's over several
    // lines), as its lines are in the input, and the line it began on.
    StatementScanner scanner;
    std::string statement;
    unsigned long statementLine = 0;
    bool statementIsExec = false;  // run without listing its rows
    // An EXEC line without a ';' at its end, held while the line after it,
    // already there, shows whether it goes on (a pasted statement).
    bool execWaiting = false;
    // Blank and comment lines after a held EXEC, already there: the line
    // after them shows whether the statement goes on (they go with it) or
    // EXEC's line runs alone.
    std::vector<std::string> execFiller;
    bool splitSaid = false;         // that the databases read a ';' of it differently
    unsigned long requestLine = 0;  // the line named for the requests just sent
};

// Runs the script to its end, or to its first failed line with
// --stop-on-error, or until a signal or a failed write ends the session.
// prompt: the prompt shown for a new statement, empty for none.
void RunScript(Script& script, Input& input, const std::string& prompt);

#endif
