// Where a statement of bare SQL ends, read as psql and sqlite3 read it: at a
// ';' that ends a line outside quotes and comments. A statement pasted over
// several lines is sent once, whole, when its last line comes, never line by
// line (pasting "DELETE FROM t" then "WHERE x = 2;" must not empty t).
//
// Quotes: '...' (with '' inside, and E'...' with backslash escapes),
// "...", `...` and PostgreSQL's dollar quotes $tag$...$tag$. Comments: --
// to the end of the line and /* */, nested as PostgreSQL nests them. Where
// the dialects differ, the reading that keeps a statement open longer is
// taken: a statement that is not over yet only asks for one more line.
#ifndef ORVI_TOOLS_ORVI_HOST_STATEMENT_H
#define ORVI_TOOLS_ORVI_HOST_STATEMENT_H

#include <string>
#include <string_view>

class StatementScanner {
public:
    enum class Line {
        Blank,     // no statement begun: blanks and comments only
        Continue,  // a statement begun and not ended yet
        Ends,      // this line ends the statement
    };

    // Reads one line, without its line end.
    Line Feed(std::string_view line);
    // Whether a statement (or a comment or quote that may begin one) is
    // open: the next line belongs to it.
    bool Open() const { return begun || inside != Inside::Nothing; }
    // What keeps the statement open, for a message: "a '...' string", ...;
    // "no ';' at the end of a line" when only the ';' is missing.
    std::string OpenBecause() const;
    void Reset() { *this = StatementScanner(); }

private:
    enum class Inside { Nothing, Single, Escaped, Double, Backtick, Dollar, Comment };

    Inside inside = Inside::Nothing;
    int commentDepth = 0;
    std::string dollarTag;  // "$tag$" of the dollar quote open
    bool begun = false;     // text other than blanks and comments seen
    // The last thing outside quotes and comments was a ';': a comment opened
    // after it and closed on a later line ends the statement there.
    bool lastSemicolon = false;
};

#endif
