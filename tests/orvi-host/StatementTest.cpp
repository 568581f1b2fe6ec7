// Where the scanner ends a statement of bare SQL, over the lines of one
// input: each case gives its lines and what each one does.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Statement.h"

namespace {

using Line = StatementScanner::Line;
// One-letter names keep each case's expected results short enough to sit beside its lines in the
// tables below.
const Line B = Line::Blank;
const Line C = Line::Continue;
const Line E = Line::Ends;

// The two lists run in parallel: expected[k] is what feeding lines[k] must return, so a line added
// to a case needs a result added at the same place.
struct ScanCase {
    // Also becomes the last part of the googletest name, so it must be unique within the table and
    // hold only letters, digits and underscores.
    const char* name;
    // Given without their line ends; an empty string is a blank line.
    std::vector<std::string> lines;
    std::vector<Line> expected;
    // Empty stands for "nothing open", so one field gives both the expected Open() and, when it is
    // not empty, the exact text of OpenBecause().
    std::string openBecause;  // after the last line, when still open
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScanCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class Scan : public testing::TestWithParam<ScanCase> {};

// One scanner takes all the lines of a case, so quotes, comments and bodies left open by one line
// carry over to the next. Nothing is reset after a line that ends a statement: TwoInARow expects
// Ends, Continue, Ends from the same scanner.
TEST_P(Scan, EndsWhereTheUserMeant) {
    const ScanCase& c = GetParam();
    // Fatal, because the loop indexes expected by the position in lines and would read past the
    // end of a shorter list.
    ASSERT_EQ(c.lines.size(), c.expected.size());
    StatementScanner scanner;
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
        EXPECT_EQ(scanner.Feed(c.lines[k]), c.expected[k])
            << "line " << k + 1 << ": " << c.lines[k];
    }
    // Checked both ways: a case without a reason must leave nothing open, which also covers input
    // of blanks and comments alone, where no statement has begun.
    EXPECT_EQ(scanner.Open(), !c.openBecause.empty());
    if (!c.openBecause.empty()) {
        EXPECT_EQ(scanner.OpenBecause(), c.openBecause);
    }
}

// The whole reason when every reading agrees that the ';' is missing. Where only one reading
// misses it, the cases spell out a longer text that names the databases.
const char kNoSemicolon[] = "no ';' at the end of its last line";
// Added to a reason when an unclosed string depends on how a backslash is read; StringNotClosed
// has no backslash and so expects the reason alone. It is a std::string so that a literal can be
// joined to it with +.
const std::string kBackslash =
    " (a backslash escapes the next character in MySQL's and MariaDB's strings, not in SQLite's "
    "or PostgreSQL's standard ones: write '' for a quote inside a string)";

// In these literals "\\" is a single backslash in the input. EscapeString shows how the readings
// part: where a backslash escapes, the string runs on to the quote that starts line two and the
// ';' after it ends the statement; where it does not, the string closes on line one and that
// second quote opens a new one. One reading is still open, so both lines give Continue. In
// TriggerWithCase the first END closes only the CASE, so the body stays open until "end;".
INSTANTIATE_TEST_SUITE_P(
    Statements, Scan,
    testing::Values(
        ScanCase{"OneLine", {"SELECT 1;"}, {E}, ""},
        ScanCase{"PastedDelete", {"DELETE FROM victim", "WHERE x = 2;"}, {C, E}, ""},
        ScanCase{"NotEnded", {"DELETE FROM victim"}, {C}, kNoSemicolon},
        ScanCase{"BlanksAfterSemicolon", {"SELECT 1;  \t\r"}, {E}, ""},
        ScanCase{"SemicolonInsideTheLine", {"SELECT 1; SELECT 2", "  ;"}, {C, E}, ""},
        ScanCase{"BlankLinesInside", {"SELECT", "", "1;"}, {C, C, E}, ""},
        ScanCase{"BlankAndComments", {"", "   ", "-- note;", "/* note; */"}, {B, B, B, B}, ""},
        ScanCase{"TwoInARow", {"SELECT 1;", "SELECT", "2;"}, {E, C, E}, ""},
        // Quotes
        ScanCase{"SemicolonInAString", {"SELECT 'a;", "b;';"}, {C, E}, ""},
        ScanCase{"DoubledQuote", {"SELECT 'it''s;'", ";"}, {C, E}, ""},
        ScanCase{"StringNotClosed", {"SELECT 'a;"}, {C}, "a '...' string is not closed"},
        ScanCase{"QuotedName", {"SELECT \"a;", "\";"}, {C, E}, ""},
        ScanCase{"NameNotClosed", {"SELECT \"x;"}, {C}, "a \"...\" name or string is not closed"},
        ScanCase{"Backticks", {"SELECT `a;`;"}, {E}, ""},
        // A backslash escapes in MySQL's and MariaDB's strings and in
        // PostgreSQL's E'...', not in SQLite's or PostgreSQL's standard
        // strings: the statement ends only where all three agree.
        ScanCase{"EscapeString",
                 {"SELECT E'a\\';", "';"},
                 {C, C},
                 "a '...' string is not closed as SQLite reads it" + kBackslash},
        ScanCase{"BackslashInPlainString",
                 {"SELECT 'a\\';"},
                 {C},
                 "a '...' string is not closed as MySQL and MariaDB read it" + kBackslash},
        ScanCase{
            "BackslashInDoubleQuotes",
            {"SELECT \"a\\\";", "DELETE FROM victim;", "\";"},
            {C, C, C},
            "a \"...\" name or string is not closed as SQLite and PostgreSQL read it" + kBackslash},
        // The mariadb client stores one row; text inside its string is never
        // sent as a statement of its own.
        ScanCase{"BackslashQuoteOverLines",
                 {"INSERT INTO notes VALUES (1, 'Don\\'t panic;", "DELETE FROM victim;",
                  "it is only a note');"},
                 {C, C, C},
                 "a '...' string is not closed as SQLite and PostgreSQL read it" + kBackslash},
        ScanCase{"BackslashQuoteOnOneLine",
                 {"INSERT INTO people VALUES ('O\\'Brien');", "SELECT 1;", "DELETE FROM victim;"},
                 {C, C, C},
                 "a '...' string is not closed as SQLite and PostgreSQL read it" + kBackslash},
        ScanCase{"DoubledQuoteReadAlike", {"INSERT INTO people VALUES ('O''Brien');"}, {E}, ""},
        ScanCase{"EscapedBackslash", {"SELECT 'a\\\\';"}, {E}, ""},
        ScanCase{"SquareBrackets", {"SELECT [a;", "b];"}, {C, E}, ""},
        ScanCase{"WordEndingInE", {"SELECT nameE'x';"}, {E}, ""},
        ScanCase{"DollarQuote",
                 {"CREATE FUNCTION f() RETURNS int AS $$", "  SELECT 1;", "$$ LANGUAGE sql;"},
                 {C, C, E},
                 ""},
        ScanCase{"TaggedDollarQuote",
                 {"DO $body$ BEGIN", "PERFORM '$$;';", "END $body$;"},
                 {C, C, E},
                 ""},
        ScanCase{"DollarNotClosed",
                 {"SELECT $q$;"},
                 {C},
                 "the dollar quote $q$ is not closed as PostgreSQL reads it"},
        ScanCase{"DollarParameter", {"SELECT $1;"}, {E}, ""},
        ScanCase{"DollarInsideAWord", {"SELECT a$b$;"}, {E}, ""},
        // Comments
        ScanCase{"SemicolonThenLineComment", {"SELECT 1; -- done"}, {E}, ""},
        ScanCase{"SemicolonInLineComment", {"SELECT 1 -- not yet;", ";"}, {C, E}, ""},
        ScanCase{"QuoteInLineComment", {"SELECT 1 -- it's", ";"}, {C, E}, ""},
        ScanCase{"SemicolonInBlockComment", {"SELECT 1 /* a;", "b; */;"}, {C, E}, ""},
        ScanCase{"NestedComment", {"SELECT 1 /* a /* b */;", "*/;"}, {C, E}, ""},
        ScanCase{"CommentNotClosed", {"/* note;"}, {C}, "a /* comment is not closed"},
        ScanCase{"CommentBeforeAStatement", {"/* note", "*/ SELECT 1;"}, {C, E}, ""},
        ScanCase{"CommentAfterSemicolon", {"SELECT 1; /* a", "b */"}, {C, E}, ""},
        ScanCase{"QuoteInBlockComment", {"/* it's */ SELECT 1;"}, {E}, ""},
        ScanCase{"DashesInAString", {"SELECT '--';"}, {E}, ""},
        ScanCase{"CommentOpenerInAString", {"SELECT '/*';"}, {E}, ""},
        // MySQL's comments: # to the end of the line, -- only before a blank,
        // /*! ... */ run as code; PostgreSQL alone nests /* */.
        ScanCase{"HashComment", {"DELETE FROM victim # careful;", "WHERE id = 2;"}, {C, E}, ""},
        // PostgreSQL's #> operator: the cost of MySQL's reading.
        ScanCase{"HashOperator",
                 {"SELECT data #> '{a}' FROM t;"},
                 {C},
                 "no ';' at the end of its last line as MySQL and MariaDB read it (# begins a "
                 "comment there, and -- one only before a blank)"},
        ScanCase{"DashesWithoutABlank",
                 {"SELECT 1; --note"},
                 {C},
                 "no ';' at the end of its last line as MySQL and MariaDB read it (# begins a "
                 "comment there, and -- one only before a blank)"},
        ScanCase{"DashesBeforeAQuote",
                 {"SELECT 1 --'", "DELETE FROM victim;", "';"},
                 {C, C, C},
                 "a '...' string is not closed as SQLite and PostgreSQL read it" + kBackslash},
        ScanCase{"VersionComment", {"/*!40101 SET NAMES utf8 */;"}, {E}, ""},
        ScanCase{"NestedOnlyInPostgres",
                 {"/* a /* b */", "DELETE FROM victim;", "*/ SELECT 1;"},
                 {C, C, E},
                 ""},
        // The ';'s of a body between BEGIN and its END end no statement: the
        // DELETE inside a trigger never runs on its own.
        ScanCase{"TriggerBody",
                 {"CREATE TRIGGER tr AFTER INSERT ON notes BEGIN",
                  "  UPDATE victim SET note = new.note;", "  DELETE FROM victim;", "END;"},
                 {C, C, C, E},
                 ""},
        ScanCase{"TriggerWithCase",
                 {"CREATE TEMP TRIGGER IF NOT EXISTS tr AFTER INSERT ON t BEGIN",
                  "  UPDATE t SET a = CASE WHEN b THEN 1 END;", "  DELETE FROM victim;", "end;"},
                 {C, C, C, E},
                 ""},
        ScanCase{"BeginAtomic",
                 {"CREATE OR REPLACE FUNCTION g() RETURNS void LANGUAGE sql", "BEGIN ATOMIC",
                  "  SELECT 1;", "  DELETE FROM victim;", "END;"},
                 {C, C, C, C, E},
                 ""},
        ScanCase{"ProcedureWithEndIf",
                 {"CREATE DEFINER=`root`@`localhost` PROCEDURE p()", "BEGIN",
                  "  IF x THEN SELECT 1; END IF;", "  WHILE y DO SELECT 2; END WHILE;",
                  "  CASE z WHEN 1 THEN SELECT 3; END CASE;", "  DELETE FROM victim;", "END;"},
                 {C, C, C, C, C, C, E},
                 ""},
        // SQLite's and MySQL's readings see the PL/pgSQL inside the dollar
        // quote as code: its blocks balance there too.
        ScanCase{
            "PlpgsqlInADollarQuote",
            {"CREATE FUNCTION f() RETURNS int AS $$", "BEGIN", "  IF true THEN RETURN 1; END IF;",
             "  LOOP EXIT; END LOOP;", "END;", "$$ LANGUAGE plpgsql;"},
            {C, C, C, C, C, E},
            ""},
        ScanCase{"BodyNotClosed",
                 {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN", "  DELETE FROM victim;"},
                 {C, C},
                 "a BEGIN ... END body is not closed"},
        ScanCase{"BeginTransactionIsNoBody",
                 {"BEGIN TRANSACTION;", "DELETE FROM victim WHERE id = 1;", "END;"},
                 {E, E, E},
                 ""},
        ScanCase{"BeginNotAtomic",
                 {"BEGIN NOT ATOMIC", "  SELECT 1;", "  DELETE FROM victim;", "END;"},
                 {C, C, C, E},
                 ""},
        ScanCase{"TableNamedEvent", {"CREATE TABLE event (begin INTEGER);"}, {E}, ""}),
    [](const testing::TestParamInfo<ScanCase>& param) { return param.param.name; });

// Where the text sent ends (a comment after the last ';' belongs to no
// statement), and the statement's last word.
struct EndCase {
    const char* name;
    // Needs at least one line, since the test takes the last one with back(). Every line before it
    // must give Continue and the last must give Ends.
    std::vector<std::string> lines;
    // Counted from the start of the first line, one past the last ';', with one character for each
    // line break between lines.
    std::size_t endsAt;
    // Spelled as typed; empty when the scanner must report no last word.
    std::string lastWord;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

// A fixture of its own because TestWithParam takes one parameter type, and these cases carry an
// offset and a word instead of a result for each line.
class End : public testing::TestWithParam<EndCase> {};

TEST_P(End, CutAfterTheLastSemicolon) {
    const EndCase& c = GetParam();
    StatementScanner scanner;
    // Written as k + 1 < size so that the last line is left out without subtracting from an
    // unsigned size; a case of one line skips the loop.
    for (std::size_t k = 0; k + 1 < c.lines.size(); ++k) {
        EXPECT_EQ(scanner.Feed(c.lines[k]), Line::Continue) << c.lines[k];
    }
    EXPECT_EQ(scanner.Feed(c.lines.back()), Line::Ends) << c.lines.back();
    // Both values are read right after the line that ended the statement, before anything else is
    // fed.
    EXPECT_EQ(scanner.EndsAt(), c.endsAt);
    EXPECT_EQ(scanner.LastWord(), c.lastWord);
}

// SecondLine gives 18 from 8 characters, a line break and the 9 of "  FROM t;". CommentOverLines
// ends only on its second line, where the comment closes, yet its offset stays 9, just after the
// ';' of line one. HashAfterTheSemicolon counts up to the second ';', so 13 rather than 9.
INSTANTIATE_TEST_SUITE_P(
    Statements, End,
    testing::Values(EndCase{"LineComment", {"SELECT 1; -- note"}, 9, "1"},
                    EndCase{"BlockComment", {"SELECT 1;  /* c */"}, 9, "1"},
                    EndCase{"CommentOverLines", {"SELECT 1; /* a", "b */"}, 9, "1"},
                    EndCase{"SecondLine", {"SELECT 1", "  FROM t; -- x"}, 18, "t"},
                    EndCase{"QuitAsTheLastWord", {"DELETE FROM victim", "quit;"}, 24, "quit"},
                    // Only MySQL reads # as a comment: the longer text is sent.
                    EndCase{"HashAfterTheSemicolon", {"SELECT 1; #x;"}, 13, ""}),
    [](const testing::TestParamInfo<EndCase>& param) { return param.param.name; });

// A quoted text after a word leaves no last word at all: "SELECT 'quit';" gives an empty one, not
// SELECT. A comment is passed over instead, so the word before it stands. Case is kept, a dot
// joins its parts (x.quit is not quit), and a backslash belongs to the word. In the final case the
// \q is outside the string only if the backslash before the quote does not escape it, and the
// expected word is empty.
TEST(LastWord, OutsideQuotesAndCommentsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"DELETE FROM victim quit;", "quit"},
        {"DELETE FROM victim QUIT ;", "QUIT"},
        {"SELECT 'quit';", ""},
        {"SELECT \"quit\";", ""},
        {"SELECT 1; -- quit", "1"},
        {"SELECT 1 /* exit */;", "1"},
        {"SELECT x.quit;", "x.quit"},
        {"SELECT 1 \\q", "\\q"},
        {"SELECT 'a\\' \\q", ""},
    };
    for (const auto& c : cases) {
        // New for each case, as some inputs leave a statement or a string open that would run on
        // into the next one.
        StatementScanner scanner;
        // The result is not checked: the inputs with \q have no ';' and end no statement, but
        // LastWord must answer for them too.
        scanner.Feed(c.first);
        EXPECT_EQ(scanner.LastWord(), c.second) << c.first;
    }
}

}  // namespace
