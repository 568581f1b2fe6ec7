// Where the scanner ends a statement of bare SQL, over the lines of one
// input: each case gives its lines and what each one does.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Statement.h"

namespace {

using Line = StatementScanner::Line;
// One-letter names keep the case table readable. Blank is expected only while no statement is
// open: an empty line between SELECT and 1; counts as Continue.
const Line B = Line::Blank;
const Line C = Line::Continue;
const Line E = Line::Ends;

// Entries of lines and expected pair up by index. An empty openBecause also means that the scanner
// must not be open after the last line.
struct ScanCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<Line> expected;
    std::string openBecause;  // after the last line, when still open
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScanCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class Scan : public testing::TestWithParam<ScanCase> {};

TEST_P(Scan, EndsWhereTheUserMeant) {
    const ScanCase& c = GetParam();
    // Stops the case here on a mismatch, since the loop indexes expected by the position in lines.
    ASSERT_EQ(c.lines.size(), c.expected.size());
    // One scanner takes all lines of a case with no reset between statements, so TwoInARow (E, C,
    // E) also checks that it starts afresh after an end.
    StatementScanner scanner;
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
        EXPECT_EQ(scanner.Feed(c.lines[k]), c.expected[k])
            << "line " << k + 1 << ": " << c.lines[k];
    }
    // Lines that are all Blank must leave it closed too, as in BlankAndComments.
    EXPECT_EQ(scanner.Open(), !c.openBecause.empty());
    if (!c.openBecause.empty()) {
        EXPECT_EQ(scanner.OpenBecause(), c.openBecause);
    }
}

// Expected only when nothing else is open: "SELECT 'a;" must report the unclosed string instead.
const char kNoSemicolon[] = "no ';' at the end of its last line";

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
        ScanCase{"NameNotClosed", {"SELECT \"x;"}, {C}, "a \"...\" name is not closed"},
        ScanCase{"Backticks", {"SELECT `a;`;"}, {E}, ""},
        ScanCase{"EscapeString", {"SELECT E'a\\';", "';"}, {C, E}, ""},
        ScanCase{"BackslashInPlainString", {"SELECT 'a\\';"}, {E}, ""},
        ScanCase{"WordEndingInE", {"SELECT nameE'x';"}, {E}, ""},
        ScanCase{"DollarQuote",
                 {"CREATE FUNCTION f() RETURNS int AS $$", "  SELECT 1;", "$$ LANGUAGE sql;"},
                 {C, C, E},
                 ""},
        ScanCase{"TaggedDollarQuote",
                 {"DO $body$ BEGIN", "PERFORM '$$;';", "END $body$;"},
                 {C, C, E},
                 ""},
        ScanCase{"DollarNotClosed", {"SELECT $q$;"}, {C}, "the dollar quote $q$ is not closed"},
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
        ScanCase{"CommentOpenerInAString", {"SELECT '/*';"}, {E}, ""}),
    [](const testing::TestParamInfo<ScanCase>& param) { return param.param.name; });

}  // namespace
