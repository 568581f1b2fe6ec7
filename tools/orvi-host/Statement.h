// Where a statement of bare SQL ends, read as psql and sqlite3 read it: at a
// ';' that ends a line outside quotes and comments. A statement pasted over
// several lines is sent once, whole, when its last line comes, never line by
// line (pasting "DELETE FROM t" then "WHERE x = 2;" must not empty t).
//
// orvi-host does not know which database is behind "vuk", and the three
// drivers' databases read quotes and comments differently: a backslash
// escapes the next character in MySQL's and MariaDB's '...' and "..." (and
// in PostgreSQL's E'...'), not in SQLite's or PostgreSQL's standard strings;
// PostgreSQL has dollar quotes and nests /* */ comments; MySQL takes # as a
// comment, -- only before a blank, and /*! ... */ as code; SQLite quotes
// names in [...] too. So the lines are read in each of the three ways at
// once, and a statement ends only at a line that ends it in all three: no
// text that one of them reads as inside a string or a comment is ever sent
// as a statement of its own. Where they disagree the statement stays open,
// which only asks for one more line (or, at the end of a script, says why it
// was not run).
//
// The body of a CREATE TRIGGER, FUNCTION, PROCEDURE or EVENT between BEGIN
// and its END (SQLite's triggers, PostgreSQL's BEGIN ATOMIC, MySQL's
// compound statements, MariaDB's BEGIN NOT ATOMIC) holds ';'s that end no
// statement: as sqlite3 and psql
// do, a ';' ends such a statement only once each BEGIN (and CASE) has met
// its END; END IF, END LOOP, END WHILE, END REPEAT and END FOR close no
// BEGIN.
#ifndef ORVI_TOOLS_ORVI_HOST_STATEMENT_H
#define ORVI_TOOLS_ORVI_HOST_STATEMENT_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

class StatementScanner {
public:
    enum class Line {
        Blank,     // no statement begun: blanks and comments only
        Continue,  // a statement begun and not ended yet
        Ends,      // this line ends the statement
    };

    // Reads one line, without its line end (a CR before it is a blank).
    Line Feed(std::string_view line);
    // Whether a statement (or a comment or quote that may begin one) is
    // open: the next line belongs to it.
    bool Open() const;
    // Whether some reading is inside a quote, a comment or a BEGIN ... END
    // body at the end of the lines fed (not only waiting for its ';').
    bool InsideQuoteOrComment() const;
    // What keeps the statement open, for a message: "a '...' string", ...;
    // "no ';' at the end of a line" when only the ';' is missing.
    std::string OpenBecause() const;
    // After Feed returned Ends: the length of the statement's text (its
    // lines joined by '\n', from the start of its first line) up to its
    // last ';'. A comment after it belongs to no statement.
    std::size_t EndsAt() const { return endsAt; }
    // The last word outside quotes and comments of the statement so far, in
    // every reading alike ("quit" in "DELETE FROM t quit;"), with where it
    // begins in the line fed last; empty when the readings differ or the
    // last thing is no word.
    const std::string& LastWord() const { return lastWord; }
    std::size_t LastWordAt() const { return lastWordAt; }
    // Whether the line fed last ended the statement for some of the
    // readings and not for the others: it goes on.
    bool Split() const { return split; }
    void Reset() { *this = StatementScanner(); }

    enum Dialect { kSqlite, kPostgres, kMysql, kDialects };

private:
    enum class Inside { Nothing, Single, Double, Backtick, Bracket, Dollar, Comment };

    // One database's reading of the lines.
    struct Reading {
        Dialect dialect = kSqlite;
        Inside inside = Inside::Nothing;
        bool escapes = false;  // a backslash escapes inside the quote open
        int commentDepth = 0;
        std::string dollarTag;  // "$tag$" of the dollar quote open
        bool begun = false;     // text other than blanks and comments seen
        // The last thing outside quotes and comments was a ';': a comment
        // opened after it and closed on a later line ends the statement
        // there.
        bool lastSemicolon = false;
        std::size_t semicolonEnd = 0;            // offset just past that ';'
        std::string word;                        // the last word outside quotes and comments
        std::size_t wordAt = std::string::npos;  // where it begins in the last line
        bool inWord = false;                     // the byte before was part of it
        // The BEGIN ... END of a body: the statement's words counted, whether
        // it creates a trigger, function, procedure or event, the blocks
        // open, and an END whose next word says what it closes.
        int words = 0;
        bool create = false;
        bool anonymous = false;  // begun with BEGIN: NOT ATOMIC may follow
        bool body = false;
        int depth = 0;
        bool endSeen = false;

        bool Feed(std::string_view line, std::size_t offset);
        // The word just read is whole: counted for the body's blocks.
        void WordEnded();
        void EndPending();
        bool Open() const { return begun || inside != Inside::Nothing; }
        // Open, and not ended by its own reading at the last ';'.
        bool Waiting() const {
            return inside != Inside::Nothing || depth > 0 || (begun && !lastSemicolon);
        }
    };

    Reading readings[kDialects];
    std::size_t fed = 0;  // bytes of the statement's text so far
    std::size_t endsAt = 0;
    bool split = false;
    std::string lastWord;
    std::size_t lastWordAt = std::string::npos;

public:
    StatementScanner();
};

// Whether sql is a PostgreSQL COPY whose data goes through the client
// (COPY ... FROM STDIN, COPY ... TO STDOUT), which psql sends or prints
// itself and no ODBC driver carries: psqlODBC loops in SQLExecDirect for
// ever. fromStdin: the data lines follow it in a script.
bool CopyThroughTheClient(std::string_view sql, bool& fromStdin);
// Whether word is one of any (each in capitals), its letters compared
// without case: "quit" is "QUIT".
bool IsWord(std::string_view word, std::initializer_list<const char*> any);
// What orvi-host says of such a COPY: "COPY ... FROM STDIN was not run: ...".
std::string CopyNotRun(bool fromStdin);

#endif
