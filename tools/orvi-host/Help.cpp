// orvi-host's --help text, the one place it is written (a manual page can be
// made from it), and the prompt's help.
#include <string>

#include "Options.h"
#include "Platform.h"

namespace {

// The platform's words are joined in once, on the first call.
std::string HelpWithPlatformWords() {
    namespace words = platform::help;
    // Starting from a std::string makes each + below a string join; two bare literals cannot be
    // added. Between R"HELP( and )HELP" the text is taken as it stands, so \q, \? and quotes need
    // no escapes, and line breaks and indents are output. The 24 spaces before a closing )HELP"
    // put the platform's word in the description column; further lines of such a word must bring
    // their own indent. A ")" straight after R"HELP( is text: with a library place of X, the
    // output reads "(default:", then X followed by ")" on the next line. Removing it leaves the
    // parenthesis open.
    return std::string("Usage: ") + words::kProgram + " [OPTION]... [-e SQL]... [SCRIPT]\n" +
           R"HELP(
Loads the orvi-odbc plugin library the way a host application does, starts it
(the plugin writes its log and connects to the ODBC data source "vuk"), sends
it requests, prints what comes back, and stops it.

Requests:
  -e, --exec SQL        run SQL and print every row of its result, one a line;
                        several -e run in order, before any SCRIPT; SQL is
                        sent whole, as given
  -f, --file SCRIPT     the same as SCRIPT, as psql takes it
  SCRIPT                a file of requests ("-": standard input, also the
                        default when there is no -e); with a
                        )HELP" +
           words::kPrompt + R"HELP(
                          SQL;              run it and print all its rows
                          EXEC <sql>        run <sql>, list none of its rows
                          FETCH [capacity]  print the next row
                          help, \?, .help   show what the prompt takes
                          quit, exit, \q, .quit
                                            stop the plugin and end
                        SQL runs up to a ';' that ends a line outside quotes
                        ('', "", ``, [], $$) and comments (--, #, /* */),
                        over as many lines as it takes (the prompt then
                        shows " ...> "), and is sent whole, as its lines
                        are, up to its last ';'; a statement not finished
                        at the end of the input is not run (exit 2). Quotes
                        and comments are read as SQLite, PostgreSQL and
                        MySQL read them, and a statement ends only where all
                        three agree: after a \' in a string (a quote to
                        MySQL, the string's end to the others) it does not;
                        write '' for a quote inside a string. The body of a
                        CREATE TRIGGER, FUNCTION or PROCEDURE between BEGIN
                        and its END is one statement with it. EXEC <sql> is
                        its line when that ends with a ';', or the next line
                        is a request of its own or has not come yet (typed
                        at the prompt); a statement pasted after EXEC goes
                        on to its ';', over blank and comment lines. FETCH,
                        help and quit are one line each, also with a ';' or
                        an argument ("exit 1" ends with orvi-host's own
                        status), never sent as SQL. \q leaves at once, also
                        inside a statement, which is dropped; a statement
                        whose last word is quit or exit is refused, not run.
                        psql's \set ON_ERROR_STOP on works as
                        --stop-on-error; the mysql client's DELIMITER ends a
                        script, not run; COPY ... FROM STDIN or TO STDOUT is
                        refused, its data lines up to \. skipped. Blank
                        lines, lines of comments and lines starting with #
                        are skipped. A line with a
                        NUL byte is refused; a UTF-8 byte-order mark at the
                        start is skipped.

Options:
  -l, --library PATH    the plugin library to load (default:
                        )HELP" +
           words::kLibraryPlace + R"HELP()
  -d, --log-dir DIR     where the plugin writes orvi_odbc.txt; it must exist,
                        and no other orvi-host run may be using it (default:
                        )HELP" +
           words::kDefaultLog + R"HELP(
                        )HELP" +
           words::kDefaultLogMade + R"HELP()
  -c, --capacity N      bytes a FETCH may return (default 64K); K and M
                        suffixes count KiB and MiB. A value that does not fit
                        what is left of the capacity is left out of its row,
                        shown like a NULL, and the log does not say which
                        value nor how long it was: when a row fills the
                        capacity, standard error names the first such row,
                        with twice the capacity as a guess, and the exit
                        status is 5; give more (up to 1024M) for long
                        values. A row shorter than the capacity may lack a
                        value too, which nothing shows. But the plugin
                        measures the whole string at every FETCH, so a larger
                        capacity makes short rows slower
  -s, --separator TEXT  shown in place of the column separator, byte 0xAC
                        (default: a tab, so rows pipe into cut, awk, sort)
  -r, --raw             print rows as received, with the 0xAC bytes
  -b, --bytes           split columns at every 0xAC byte: for text in a
                        single-byte code page such as Windows-1252 (by
                        default, a 0xAC inside a UTF-8 character, as in
                        "ì" or "京", is kept in its value)
  -w, --shorten N       show at most N bytes of each value, followed by
                        "...(M bytes)" with its full length
  -v, --echo            print each request before its rows, in a form that
                        pasted back runs it the same way ("> EXEC ...",
                        "> FETCH", a SCRIPT's statement as it was read), and
                        "(no row)" for a FETCH that found none (without -v
                        it is an empty line, like a row of one NULL)
  -L, --show-log        print the plugin's log when done
      --stop-on-error   end at the first -e or SCRIPT line that fails, before
                        the next request (by default the rest runs, and the
                        exit status tells)
  -h, --help            show this text
      --version         show the version

Rows: a NULL value comes out empty, and so does a row whose values are all
NULL or empty; the listing goes on to the end of the result, which the log
tells apart from such a row. There is no header line: the plugin sends no
column names (name the columns in the SELECT to know their order). With the
tab separator, a value that holds a tab looks like two; use --raw or -s. A
value that holds a line feed goes on over the next line. A value with a NUL
byte inside reaches the row only up to it; standard error names the row, and
the exit status is 5. Messages that quote a row text show the separator as
the rows do.

At the prompt, a statement's listing ends with "(3 rows)", "(done: no rows)"
(the log gives no count of the rows an INSERT or UPDATE changed), "(failed)"
or "(2 rows, then it failed)", after the error lines.

Errors: the plugin reports a failed statement or fetch only in its log.
orvi-host reads every line the log gains and shows the error lines ("! ...")
of each request on standard error, after the rows of the requests before it
and before the rest, also when both streams go to one file. Lines missing from
the log (a full disk, say) or a torn last line are reported as a failure. A
log emptied or rewritten under the session (a rotation) is read again from
its start, and standard error says so. In a SCRIPT, error lines begin with
FILE:LINE, the line where the failed statement begins.

Signals: the plugin cannot cancel a request, so a signal lets the request in
the driver run to its end, and no further request is sent. At the prompt,
Ctrl-C then brings the prompt back (at the prompt itself it drops the line,
and the statement typed so far). Otherwise SIGINT, SIGTERM, SIGHUP, SIGPIPE
(a reader that left, as "| head -1") and SIGXFSZ end the session after Stop.
A second SIGINT or SIGTERM while a request is still in the driver ends
orvi-host at once, saying that Stop did not run; a first one during Start
or an EXEC says at once what will come of it. A write of the rows that a
reader holds up (a FIFO no longer read) gives way to a signal, which then
ends the session after Stop. A SIGINT gives way to a stronger signal that
comes while it is pending. A signal ignored when orvi-host starts (nohup)
stays ignored.

Exit status:
  0  the plugin started and every request ran
  1  Start failed (why, or the log's path and its last line, is shown), or
     was not tried: the log directory is in use by another run
  2  wrong usage, a SCRIPT line that is no request or has a NUL byte (the
     rest still runs), a statement not finished at the end or refused
     (quit as its last word), a SCRIPT that cannot be read, or a library
     that cannot be loaded or is no orvi plugin
  3  a request failed (an error line in the log), lines are missing from
     the log, or Stop reported that the log was not closed cleanly
  4  rows could not be written to standard output (a full disk, a closed
     stream, a terminal gone); a statement's rows are written before the
     next one is sent, and no request is sent after the failed write
  5  every request ran, but a row printed may lack values (it filled the
     capacity) or was cut at a NUL byte in a value; standard error names it
  128+N  ended by signal N, after Stop
When several apply, a signal wins, then 4, then 2 (a script line refused
or not finished), then 3, then 5. A value left out of a row shorter than
the capacity cannot be seen (see -c): 0 vouches for every row as far as
the log shows.

)HELP" + words::kDataSource +
           R"HELP(
Examples:
)HELP" + words::kExamples;
}

// The short text for someone already at the prompt. It holds none of the platform's words, so it
// can be a constant array that needs no joining at run time. The request forms are described a
// second time here, in other words than under "Requests:" in the long text, and nothing ties the
// two together: a request added or changed has to be edited in both. The raw literal opens
// directly with the two spaces of the first entry, so no blank line comes first, and its last line
// brings its own line feed. In an ordinary literal \? would lose its backslash and \q would be no
// valid escape.
const char kPromptHelp[] =
    R"HELP(  SQL;              run it and print all its rows: up to a ';' that ends a
                    line, over several lines if need be (Ctrl-C stops the
                    listing, or drops the statement typed so far); values
                    only, no column names (the plugin sends none)
  EXEC <sql>        run <sql> without reading its rows (a statement pasted
                    after EXEC runs whole, at its ';')
  FETCH [capacity]  print the next row of the last statement
  help, \?, .help   this text
  quit, exit, \q, .quit
                    stop the plugin and end (so does Ctrl-D); \q also
                    inside a statement, which it drops
)HELP";

}  // namespace

// Gives the long text as a NUL-ended string that stays owned by this function: the caller must not
// free it, and may keep the pointer until the program's static objects are destroyed at exit. Each
// call returns the same pointer. The text is prose only, with nothing computed from the options or
// exit statuses it describes, so a change to one of them has to be carried into it by hand. Some
// facts stand there more than once: status 5, for instance, appears under --capacity, under
// "Rows:" and in the list of exit statuses.
const char* HelpText() {
    // A static inside the function is built when control first gets here, so a run that never asks
    // for the help does not pay for the joins, and the platform's words are not read during the
    // start-up of other static objects, whose order across source files is not fixed. Since C++11
    // the language also makes threads that arrive together wait for one initialization. Should a
    // join throw for lack of memory, the string counts as not built and the next call tries again.
    static const std::string text = HelpWithPlatformWords();
    // The pointer goes into the string's own buffer. It outlives the call only because the string
    // is static, and it stays the same because the string is const: with a plain local it would
    // dangle as soon as the function returned, and a later change to the string could move the
    // buffer under a caller that had kept the pointer.
    return text.c_str();
}

// The way to the prompt's text from outside, as the array itself is in the unnamed namespace and
// cannot be named from another source file. It has the same return type as HelpText, so a caller
// can print either text in the same way, but nothing is built here: there is no first call that
// costs more, and no allocation that could fail. If this text ever needs one of the platform's
// words, it has to be joined and kept as HelpText does it.
const char* PromptHelpText() {
    // The array turns into a pointer to its first character, so its size is lost to the caller,
    // who finds the end by the closing NUL. The array lasts as long as the program, which makes
    // the pointer good at any time, also while static objects are being destroyed, when the string
    // behind HelpText may already be gone.
    return kPromptHelp;
}
