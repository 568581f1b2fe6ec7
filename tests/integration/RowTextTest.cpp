// "FETCH" on the real stack: which values fit the host's string, where the
// separators go, what the byte count counts, and which result a fetch reads.
#include <gtest/gtest.h>

#include <string>

#include "DataSource.h"
#include "Expectations.h"
#include "PluginFixture.h"

namespace {

// Runs statements through the plugin, fetches rows into strings of a chosen capacity, and compares
// both the returned text and the logged response. Expected rows are written with '|', which S
// turns into the real separator byte. One group of tests varies the capacity for short rows,
// another does so for values around 65,535 bytes, and the last follows which result a fetch reads.
// The suites that need tables make them once, so a test that adds rows must remove them again.
std::string S(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '|' ? std::string(kSep) : std::string(1, c);
    }
    return out;
}

struct RowCase {
    const char* name;
    const char* sql;
    std::size_t capacity;
    const char* text;  // '|' stands for the separator byte
    // Bytes of the returned text, separators included: "ab|cd" counts 2 + 1 + 2 = 5.
    int count;
};

void PrintTo(const RowCase& c, std::ostream* out) {
    *out << c.name;
}

class RowText : public PluginTest, public testing::WithParamInterface<RowCase> {};

TEST_P(RowText, FitsValuesAndSeparatorsIntoTheCapacity) {
    StartPlugin();
    Exec(GetParam().sql);
    EXPECT_EQ(Fetch(GetParam().capacity), S(GetParam().text));
    // One case has a line feed inside its row, which would split the response over several log
    // lines. So the end of the log is compared with the stored form of the whole line.
    const std::string line = Stored(Response(GetParam().count, S(GetParam().text)) + "\n");
    EXPECT_EQ(LogTail(line), line);
    // The row is used up whether or not any of it fitted.
    EXPECT_EQ(Fetch(100), "");
    // -1 means there was no row. A row of which nothing fitted gives 0 instead, as the
    // CapacityZero case shows.
    EXPECT_EQ(LogLines().back(), Response(-1, ""));
}

// Each value or separator goes in only if it fits whole in what is left. With 'hello', 'x' and
// capacity 4, the 5 bytes of hello are left out, then the separator and x take 2. With 'ab', 'cd'
// and capacity 4, "ab|" takes 3 and the 1 byte left is too few for cd.
INSTANTIATE_TEST_SUITE_P(
    Capacity, RowText,
    testing::Values(
        RowCase{"NullLeavesOnlyItsSeparator", "SELECT 1, NULL, 'abc'", 100, "1||abc", 6},
        RowCase{"TooLongValueLeftOutWhole", "SELECT 'hello', 'x'", 4, "|x", 2},
        RowCase{"ExactFit", "SELECT 'ab', 'cd'", 5, "ab|cd", 5},
        RowCase{"LastValueOneShort", "SELECT 'ab', 'cd'", 4, "ab|", 3},
        RowCase{"SeparatorDoesNotFit", "SELECT 'abc', 'd', 'e'", 3, "abc", 3},
        RowCase{"SeparatorFitsAfterLeftOutValue", "SELECT 'abc', 'd'", 2, "|d", 2},
        RowCase{"SingleColumn", "SELECT 'abc'", 100, "abc", 3},
        RowCase{"EmptyValueThenNull", "SELECT '', NULL", 100, "|", 1},
        RowCase{"AllNull", "SELECT NULL, NULL, NULL", 100, "||", 2},
        RowCase{"CapacityZero", "SELECT 'ab', 'cd'", 0, "", 0},
        RowCase{"CapacityOne", "SELECT 'ab', 'cd'", 1, "|", 1},
        RowCase{"LineFeedAndPercentUnchanged", "SELECT 'a\nb', '5%'", 10, "a\nb|5%", 6}),
    [](const testing::TestParamInfo<RowCase>& param) { return std::string(param.param.name); });

// Values longer than the 65,535 bytes one column read can hold, around the
// fence posts of that buffer and of the capacity left for them.
struct LongCase {
    // Also the id of the row to read, so it must be one of kLengths; otherwise the SELECT finds no
    // row.
    std::size_t valueBytes;
    // Only compared with zero: any other value selects column p, whose text is 'ab' in every row.
    std::size_t prefixBytes;  // a short first column, or 0 for none
    long capacityDelta;       // capacity minus what the whole row needs
};

void PrintTo(const LongCase& c, std::ostream* out) {
    *out << c.valueBytes << " bytes after " << c.prefixBytes << ", capacity " << std::showpos
         << c.capacityDelta;
}

class LongValue : public PluginTest, public testing::WithParamInterface<LongCase> {
protected:
    // Runs once for the suite; the tests only read the table, so they can share it. Dropping it
    // first lets the CREATE succeed when an earlier run has left one behind.
    static void SetUpTestSuite() {
        support::Sql("DROP TABLE IF EXISTS orvi_long");
        support::Sql(std::string("CREATE TABLE orvi_long (id INTEGER, p ") +
                     expect::LongTextType() + ", v " + expect::LongTextType() + ")");
        for (std::size_t bytes : kLengths) {
            support::Sql("INSERT INTO orvi_long VALUES (" + std::to_string(bytes) + ", 'ab', '" +
                         Pattern(bytes) + "')");
        }
    }
    static constexpr std::size_t kLengths[] = {65534, 65535, 65536, 65537, 200000};
};

TEST_P(LongValue, IsWrittenWholeWhenItFitsAndLeftOutWhenNot) {
    const LongCase& c = GetParam();
    const std::string value = Pattern(c.valueBytes);
    const std::string prefix = c.prefixBytes > 0 ? std::string("ab") + kSep : std::string();
    const std::size_t whole = prefix.size() + value.size();
    // The sum is made in signed long because the delta may be negative. For {65536, 2, -1} the
    // prefix is 3 bytes with its separator, the whole row 65,539 and the capacity 65,538.
    const std::size_t capacity =
        static_cast<std::size_t>(static_cast<long>(whole) + c.capacityDelta);
    StartPlugin();
    Exec(std::string("SELECT ") + (c.prefixBytes > 0 ? "p, " : "") +
         "v FROM orvi_long WHERE id = " + std::to_string(c.valueBytes));
    const std::string got = Fetch(capacity);
    if (c.capacityDelta >= 0) {
        EXPECT_EQ(got.size(), whole);
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to 200,000 bytes.
        EXPECT_TRUE(got == prefix + value) << "the value came back changed";
        // The log cuts overlong lines, so the full response would not match. The first 40 bytes
        // still cover the byte count and the start of the row.
        EXPECT_EQ(LogLines().back().substr(0, 40),
                  Response(static_cast<long>(whole), got).substr(0, 40));
    } else {
        // One byte short loses the whole value, not its last byte. The prefix and its separator
        // stay, giving a count of 3, or 0 when there is no first column.
        EXPECT_EQ(got, prefix);
        EXPECT_EQ(LogLines().back(), Response(static_cast<long>(prefix.size()), prefix));
    }
}

INSTANTIATE_TEST_SUITE_P(
    FencePosts, LongValue,
    testing::Values(LongCase{65534, 0, 0}, LongCase{65534, 0, -1}, LongCase{65535, 0, 0},
                    LongCase{65535, 0, -1}, LongCase{65535, 0, 1}, LongCase{65536, 0, 0},
                    LongCase{65536, 0, -1}, LongCase{65536, 0, 1}, LongCase{65537, 0, 0},
                    LongCase{65537, 0, -1}, LongCase{65536, 2, 0}, LongCase{65536, 2, -1},
                    LongCase{65535, 2, 0}, LongCase{65535, 2, -1}, LongCase{200000, 0, 0},
                    LongCase{200000, 2, -1}, LongCase{200000, 2, 1000}));

TEST_F(PluginTest, NumbersInTheDriversCharacterForm) {
    StartPlugin();
    Exec("SELECT 7, -3, 2.5");
    // The spelling of these numbers depends on the driver, so the expected byte count is taken
    // from the assembled row.
    const std::string row =
        std::string("7") + kSep + expect::kMinusThree + kSep + expect::kTwoAndAHalf;
    EXPECT_EQ(Fetch(20), row);
    EXPECT_EQ(LogLines().back(), Response(static_cast<long>(row.size()), row));
}

TEST_F(PluginTest, SeveralLongValuesInOneRow) {
    const std::string a = Pattern(70000);
    const std::string b = Pattern(65536);
    StartPlugin();
    Exec("SELECT '" + a + "', NULL, '" + b + "'");
    // The capacity is exact: 70,000 + 65,536 + 2 = 135,538 bytes, the 2 being the separators on
    // either side of the NULL.
    EXPECT_TRUE(Fetch(a.size() + b.size() + 2) == a + kSep + kSep + b);
}

// Which result a FETCH reads, and when there is none.
class FetchOrder : public PluginTest {
protected:
    static void SetUpTestSuite() {
        support::Sql("DROP TABLE IF EXISTS orvi_rows");
        support::Sql("CREATE TABLE orvi_rows (id INTEGER, v VARCHAR(20))");
        support::Sql("INSERT INTO orvi_rows VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    }
    std::string Empty() const { return Response(-1, ""); }
};

TEST_F(FetchOrder, RowsComeInOrderThenEveryFetchFindsNone) {
    StartPlugin();
    Exec("SELECT id, v FROM orvi_rows ORDER BY id");
    EXPECT_EQ(Fetch(50), S("1|one"));
    EXPECT_EQ(Fetch(50), S("2|two"));
    EXPECT_EQ(Fetch(50), S("3|three"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Fetch(50), "");
        // A fetch without a row logs two lines, so the "o Empty set" line is the last but one.
        const std::vector<std::string> lines = LogLines();
        EXPECT_EQ(lines[lines.size() - 2], "o Empty set");
        EXPECT_EQ(lines.back(), Empty());
    }
    // The end of the rows is no error.
    EXPECT_EQ(LogText().find("! "), std::string::npos) << LogText();
}

TEST_F(FetchOrder, NewExecDiscardsUnreadRows) {
    StartPlugin();
    Exec("SELECT id FROM orvi_rows ORDER BY id");
    EXPECT_EQ(Fetch(50), "1");
    // Rows 2 and 3 of the first result are still unread here. Descending order makes the new
    // result start with "three", which a leftover row could not produce.
    Exec("SELECT v FROM orvi_rows ORDER BY id DESC");
    EXPECT_EQ(Fetch(50), "three");
    Exec("SELECT v FROM orvi_rows WHERE id = 2");
    EXPECT_EQ(Fetch(50), "two");
    EXPECT_EQ(Fetch(50), "");
}

TEST_F(FetchOrder, EmptyParameterStringStillConsumesARow) {
    StartPlugin();
    Exec("SELECT v FROM orvi_rows ORDER BY id");
    // Nothing fits into 0 bytes, but row 'one' is used up, so the next fetch gives "two". The
    // logged count is 0, not -1, because there was a row.
    EXPECT_EQ(Fetch(0), "");
    EXPECT_EQ(LogLines().back(), Response(0, ""));
    EXPECT_EQ(Fetch(50), "two");
}

TEST_F(FetchOrder, NoRowBeforeAnyExecAfterAnInsertOrAFailedExec) {
    StartPlugin();
    EXPECT_EQ(Fetch(50), "");
    EXPECT_EQ(LogLines().back(), Empty());

    Exec("SELECT id FROM orvi_rows ORDER BY id");
    // The SELECT before it leaves all its rows unread, so the empty fetch that follows shows that
    // a statement without a result discards them too.
    Exec("INSERT INTO orvi_rows VALUES (4, 'four')");
    EXPECT_EQ(Fetch(50), "");
    EXPECT_EQ(LogLines().back(), Empty());

    Exec("SELECT id FROM orvi_rows ORDER BY id");
    Exec(expect::MissingTableSql());
    EXPECT_EQ(Fetch(50), "");
    EXPECT_EQ(LogLines().back(), Empty());

    // Removes the row added above; left in place, it would be a fourth row for the test that
    // expects exactly three.
    Exec("DELETE FROM orvi_rows WHERE id = 4");
    EXPECT_EQ(Fetch(50), "");
}

TEST_F(FetchOrder, StatementThatChangesNoRowIsNoError) {
    StartPlugin();
    Exec("UPDATE orvi_rows SET v = 'none' WHERE id = 99");
    Exec("DELETE FROM orvi_rows WHERE id = 99");
    const std::vector<std::string> lines = LogLines();
    // The connect line and the two requests: neither an error line nor a response is logged for
    // these statements.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "o Got request: UPDATE orvi_rows SET v = 'none' WHERE id = 99");
    EXPECT_EQ(lines[2], "o Got request: DELETE FROM orvi_rows WHERE id = 99");
}

TEST_F(FetchOrder, StatementsReachTheDatabase) {
    StartPlugin();
    Exec("INSERT INTO orvi_rows VALUES (50, '50%')");
    Exec("SELECT v FROM orvi_rows WHERE id = 50");
    // The value comes back with its percent sign, although the log stores that byte as a tilde.
    EXPECT_EQ(Fetch(50), "50%");
    Exec("DELETE FROM orvi_rows WHERE id = 50");
    Exec("SELECT COUNT(*) FROM orvi_rows WHERE id = 50");
    EXPECT_EQ(Fetch(50), "0");
}

}  // namespace
