// What a fetch asks of the driver and what it reports, over the scripted
// fake: a driver that fits values to the buffer, fetches and reads that fail,
// the column count and types kept from EXEC and how long they last, and a
// host string that must not be written.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FakeOdbc.h"
#include "FakePluginFixture.h"
#include "OdbcLink.h"

namespace {

// The row rules on the values as they are: the independent model that the
// fitting driver below is checked against.
std::string RowRules(const std::vector<fake::Value>& values, std::uint32_t capacity,
                     std::int32_t* count) {
    std::vector<support::RuleValue> ruleValues;
    for (const fake::Value& value : values) {
        ruleValues.push_back(
            {value.bytes, value.isNull ? -1 : static_cast<long long>(value.bytes.size())});
    }
    const support::RuleRow row = support::RowRules(ruleValues, capacity);
    *count = static_cast<std::int32_t>(row.count);
    return row.text;
}

struct FittingCase {
    const char* name;
    SQLSMALLINT type;  // of the column the fitted value is in
    std::string value;
};

void PrintTo(const FittingCase& c, std::ostream* out) {
    *out << c.name;
}

class FittingDriver : public testing::TestWithParam<FittingCase> {
protected:
    void SetUp() override { fake::Reset(); }
    OdbcLink link;
};

// A driver that writes a shorter text of its own into a buffer too small for
// the value, as MariaDB's does with numbers, must never get such a buffer:
// alone, and between other columns, at every capacity, the text is the value
// or nothing. bindsColumns and extensions set up the driver's binding.
void CheckFittingDriver(OdbcLink& link, const FittingCase& c, bool bindsColumns,
                        SQLUINTEGER extensions) {
    const std::vector<std::vector<fake::Value>> rows = {
        {fake::Fitting(c.value)},
        {fake::Text("id"), fake::Fitting(c.value), fake::Text("z")},
        {fake::Fitting(c.value), fake::Null(), fake::Fitting(c.value)},
    };
    for (const std::vector<fake::Value>& values : rows) {
        std::int32_t whole = 0;
        RowRules(values, UINT32_MAX / 2, &whole);
        for (std::uint32_t capacity = 0; capacity <= static_cast<std::uint32_t>(whole) + 2;
             ++capacity) {
            fake::Reset();
            fake::script().bindsColumns = bindsColumns;
            fake::script().getDataExtensions = extensions;
            fake::Statement query = fake::Query("SELECT", {fake::MakeRow(values)});
            for (const fake::Value& value : values) {
                query.columnTypes.push_back(value.fitsToBuffer ? c.type : SQL_VARCHAR);
            }
            fake::script().statements.push_back(query);
            ASSERT_EQ(link.Connect("vuk", 10), 1);
            ASSERT_EQ(link.Execute("SELECT"), 1);
            std::int32_t expectedCount = 0;
            const std::string expected = RowRules(values, capacity, &expectedCount);
            std::vector<char> buffer(capacity + 1, ' ');
            buffer[capacity] = '\0';
            const std::int32_t count = link.FetchRow(buffer.data(), capacity);
            ASSERT_EQ(std::string(buffer.data()), expected)
                << values.size() << " columns, capacity " << capacity;
            ASSERT_EQ(count, expectedCount) << values.size() << " columns, capacity " << capacity;
            EXPECT_FALSE(link.FetchFailed());
            EXPECT_FALSE(fake::calls().columnOutOfRange);
        }
    }
}

TEST_P(FittingDriver, TextIsTheWholeValueOrNothingAtEveryCapacity) {
    CheckFittingDriver(link, GetParam(), false, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER);
}

// The same with the columns bound, by a driver that lets SQLGetData read any
// column and by one that allows it for a bound column but an unbound one
// only after the last bound column (there only a leading run of them may be
// bound).
TEST_P(FittingDriver, BoundColumnsGiveTheSameTextAtEveryCapacity) {
    CheckFittingDriver(link, GetParam(), true, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND);
    CheckFittingDriver(link, GetParam(), true, SQL_GD_BOUND);
}

INSTANTIATE_TEST_SUITE_P(
    Types, FittingDriver,
    testing::Values(FittingCase{"Double", SQL_DOUBLE, "-1.7976931348623157e308"},
                    FittingCase{"Real", SQL_REAL, "1.17549e-38"},
                    FittingCase{"Float", SQL_FLOAT, "0.00000000025"},
                    FittingCase{"Timestamp", SQL_TIMESTAMP, "2024-02-29 13:14:15.123456"},
                    FittingCase{"TypeTime", SQL_TYPE_TIME, "13:14:15.5"},
                    FittingCase{"Integer", SQL_INTEGER, "-2147483648"},
                    FittingCase{"Decimal", SQL_DECIMAL, "123456789012345678901234567890.25"},
                    FittingCase{"LongNumeric", SQL_NUMERIC, std::string(2000, '9') + ".5"},
                    FittingCase{"DriverOwnType", -155, "2024-02-29 13:14:15.1234567 +01:00"},
                    FittingCase{"DoubleInFixedNotation", SQL_DOUBLE,
                                "1" + std::string(308, '0') + ".000000"}),
    [](const testing::TestParamInfo<FittingCase>& param) { return std::string(param.param.name); });

// The buffer lengths that keep this so, and no larger than needed: text and
// binary take what is left of the row, fixed-size types at least 512 bytes,
// every other type the whole column buffer; a type that cannot be read is
// an unknown one.
TEST(ColumnTypes, SetTheLeastBufferLength) {
    struct Column {
        SQLSMALLINT type;
        SQLLEN bufferLength;  // at a capacity of 100, the column first in the row
    };
    const Column columns[] = {
        {SQL_VARCHAR, 101},        {SQL_LONGVARCHAR, 101}, {SQL_WVARCHAR, 101},
        {SQL_VARBINARY, 101},      {SQL_CHAR, 101},        {SQL_INTEGER, 512},
        {SQL_BIGINT, 512},         {SQL_DOUBLE, 512},      {SQL_TYPE_TIMESTAMP, 512},
        {SQL_DATE, 512},           {SQL_GUID, 512},        {SQL_INTERVAL_DAY_TO_SECOND, 512},
        {SQL_DECIMAL, 65536},      {SQL_NUMERIC, 65536},   {-155, 65536},
        {SQL_UNKNOWN_TYPE, 65536},
    };
    for (const Column& column : columns) {
        SCOPED_TRACE(column.type);
        fake::Reset();
        fake::Statement query = fake::Query("SELECT", {fake::MakeRow({fake::Text("1")})});
        query.columnTypes = {column.type};
        fake::script().statements.push_back(query);
        OdbcLink link;
        ASSERT_EQ(link.Connect("vuk", 10), 1);
        ASSERT_EQ(link.Execute("SELECT"), 1);
        char buffer[101];
        EXPECT_EQ(link.FetchRow(buffer, 100), 1);
        EXPECT_EQ(fake::calls().lastGetDataBufferLength, column.bufferLength);
    }
    fake::Reset();
    fake::Statement query = fake::Query("SELECT", {fake::MakeRow({fake::Text("1")})});
    query.columnTypes = {SQL_VARCHAR};
    query.describeColResult = SQL_ERROR;
    fake::script().statements.push_back(query);
    OdbcLink link;
    ASSERT_EQ(link.Connect("vuk", 10), 1);
    ASSERT_EQ(link.Execute("SELECT"), 1);
    char buffer[101];
    EXPECT_EQ(link.FetchRow(buffer, 100), 1);
    EXPECT_EQ(fake::calls().lastGetDataBufferLength, 65536);
}

// Columns past those whose types are kept get the whole buffer.
TEST(ColumnTypes, ColumnsPastTheKeptOnesTakeTheWholeBuffer) {
    fake::Reset();
    const int columns = OdbcLink::kTypedColumns + 2;
    std::vector<fake::Value> values(static_cast<std::size_t>(columns), fake::Null());
    fake::script().statements.push_back(fake::Query("SELECT", {fake::MakeRow(values)}));
    OdbcLink link;
    ASSERT_EQ(link.Connect("vuk", 10), 1);
    ASSERT_EQ(link.Execute("SELECT"), 1);
    EXPECT_EQ(fake::calls().describeCol, OdbcLink::kTypedColumns);
    std::vector<char> buffer(10, ' ');
    EXPECT_EQ(link.FetchRow(buffer.data(), 9), 9);
    EXPECT_EQ(fake::calls().lastGetDataBufferLength, 65536);
    EXPECT_EQ(fake::calls().getDataBufferLengths[0], 10);
}

// What SQLFetch leaves in a bound column's buffer: a NULL is left out, and a
// value the driver cut (its length at or past the buffer's, or one it cannot
// tell) is read again whole with SQLGetData; the next result lets the
// bindings go and binds its own columns, and a column the driver will not
// bind is read with SQLGetData.
TEST(BoundColumns, CutValuesAreReadAgainAndTheNextResultBindsAnew) {
    fake::Reset();
    fake::script().bindsColumns = true;
    fake::script().getDataExtensions = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND;
    const std::string long600(600, '7');
    fake::Statement first =
        fake::Query("SELECT first",
                    {fake::MakeRow({fake::Text("1"), fake::Null(), fake::Text("x"),
                                    fake::Text(long600), fake::Text("2.5"),
                                    fake::Reported("abc", SQL_NO_TOTAL), fake::Text("12.25")})});
    first.columnTypes = {SQL_INTEGER, SQL_DOUBLE, SQL_VARCHAR, SQL_DOUBLE,
                         SQL_REAL,    SQL_DOUBLE, SQL_DECIMAL};
    fake::Statement second =
        fake::Query("SELECT second", {fake::MakeRow({fake::Text("abc"), fake::Text("9")})});
    second.columnTypes = {SQL_VARCHAR, SQL_INTEGER};
    fake::script().statements = {first, second};
    OdbcLink link;
    ASSERT_EQ(link.Connect("vuk", 10), 1);
    ASSERT_EQ(link.Execute("SELECT first"), 1);
    // Every column but the exact decimal.
    EXPECT_EQ(fake::calls().bindCol, 6);
    char buffer[1001];
    std::memset(buffer, ' ', 1000);
    buffer[1000] = '\0';
    // The value of unknown length is read again and still cannot be placed.
    EXPECT_EQ(link.FetchRow(buffer, 1000), 616);
    EXPECT_EQ(std::string(buffer), "1\xAC\xACx\xAC" + long600 +
                                       "\xAC"
                                       "2.5\xAC\xAC"
                                       "12.25");
    EXPECT_FALSE(link.FetchFailed());
    EXPECT_EQ(fake::calls().boundGetData, 2);
    EXPECT_EQ(fake::calls().getData, 3);
    // At a capacity the long value's length does not fit, it is left out
    // without being read again.
    ASSERT_EQ(link.Execute("SELECT first"), 1);
    EXPECT_EQ(link.FetchRow(buffer, 599), 16);
    EXPECT_EQ(fake::calls().boundGetData, 3);

    ASSERT_EQ(link.Execute("SELECT second"), 1);
    EXPECT_EQ(link.FetchRow(buffer, 1000), 5);
    EXPECT_EQ(std::string(buffer),
              "abc\xAC"
              "9");
    EXPECT_EQ(fake::calls().bindCol, 14);
    EXPECT_FALSE(fake::calls().columnOutOfRange);

    fake::script().bindsColumns = false;
    ASSERT_EQ(link.Execute("SELECT first"), 1);
    EXPECT_EQ(link.FetchRow(buffer, 1000), 616);
    EXPECT_FALSE(fake::calls().columnOutOfRange);
}

// A text value of exactly the bound buffer's length has no room for its NUL:
// the driver cut it by one byte, so it is read again. One byte shorter is
// whole as bound; binary data (bytes, no NUL) the same way, as hex digits.
TEST(BoundColumns, ValueOfTheBuffersLengthIsCut) {
    const std::uint32_t bytes = RowReader::kBoundTextBytes;
    for (const char* driver : {"libfakeodbc.so", "libmaodbc.so"}) {
        for (std::uint32_t length : {bytes - 1, bytes, bytes + 1}) {
            SCOPED_TRACE(std::string(driver) + ", " + std::to_string(length));
            fake::Reset();
            fake::script().bindsColumns = true;
            fake::script().getDataExtensions = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND;
            fake::script().driverName = driver;
            const std::string value(length, 'v');
            fake::Statement query =
                fake::Query("SELECT", {fake::MakeRow({fake::Text(value), fake::Text("z")})});
            query.columnTypes = {SQL_VARBINARY, SQL_VARCHAR};
            fake::script().statements = {query};
            OdbcLink link;
            ASSERT_EQ(link.Connect("vuk", 10), 1);
            ASSERT_EQ(link.Execute("SELECT"), 1);
            EXPECT_EQ(fake::calls().bindCol, 2);
            std::vector<char> buffer(1001, ' ');
            buffer[1000] = '\0';
            const bool hex = std::string(driver) == "libmaodbc.so";
            const std::string text = hex ? std::string(2 * length, '7') : value;
            // 'v' is 0x76.
            std::string expected = text;
            if (hex) {
                for (std::size_t i = 0; i < expected.size(); i += 2) {
                    expected[i + 1] = '6';
                }
            }
            expected +=
                "\xAC"
                "z";
            EXPECT_EQ(link.FetchRow(buffer.data(), 1000),
                      static_cast<std::int32_t>(expected.size()));
            EXPECT_EQ(std::string(buffer.data()), expected);
            EXPECT_EQ(fake::calls().boundGetData, length < bytes ? 0 : 1);
            EXPECT_FALSE(fake::calls().columnOutOfRange);
        }
    }
}

// Each of the driver's SQLGetData rules alone, and with the others. Without
// SQL_GD_BOUND nothing is bound (a cut value could not be read again);
// without SQL_GD_ANY_COLUMN only a leading run of columns is bound, up to one
// that is not (an exact decimal, a column the driver will not bind);
// SQL_GD_ANY_ORDER alone allows neither. The fake fails and marks a read
// that its rules do not allow, and every value comes whole.
TEST(BoundColumns, EachGetDataRuleAloneAndTogether) {
    struct Rules {
        SQLUINTEGER extensions;
        int refusesBindingOf;
        int bound;  // columns bound
    };
    const Rules cases[] = {
        {0, 0, 0},
        {SQL_GD_ANY_COLUMN, 0, 0},
        {SQL_GD_ANY_ORDER, 0, 0},
        {SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER, 0, 0},
        {SQL_GD_BOUND, 0, 2},
        {SQL_GD_BOUND | SQL_GD_ANY_ORDER, 0, 2},
        {SQL_GD_BOUND | SQL_GD_ANY_ORDER, 2, 1},
        {SQL_GD_BOUND, 1, 0},
        {SQL_GD_BOUND | SQL_GD_ANY_COLUMN, 0, 4},
        {SQL_GD_BOUND | SQL_GD_ANY_COLUMN, 2, 3},
        {SQL_GD_BOUND | SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER, 1, 3},
    };
    const std::string longText(700, 'L');
    const std::vector<fake::Value> values = {fake::Text(longText), fake::Text("1.5"),
                                             fake::Text("12.50"), fake::Text(longText),
                                             fake::Text("7")};
    for (const Rules& rules : cases) {
        SCOPED_TRACE(testing::Message() << "extensions " << rules.extensions << ", column "
                                        << rules.refusesBindingOf << " not bound");
        fake::Reset();
        fake::script().bindsColumns = true;
        fake::script().getDataExtensions = rules.extensions;
        fake::script().refusesBindingOf = rules.refusesBindingOf;
        fake::Statement query = fake::Query("SELECT", {fake::MakeRow(values)});
        query.columnTypes = {SQL_VARCHAR, SQL_DOUBLE, SQL_DECIMAL, SQL_LONGVARCHAR, SQL_INTEGER};
        fake::script().statements = {query};
        OdbcLink link;
        ASSERT_EQ(link.Connect("vuk", 10), 1);
        ASSERT_EQ(link.Execute("SELECT"), 1);
        EXPECT_EQ(fake::calls().bindCol - (rules.refusesBindingOf != 0 ? 1 : 0), rules.bound);
        std::vector<char> buffer(2001, ' ');
        buffer[2000] = '\0';
        const std::string expected = longText + "\xAC" + "1.5\xAC" + "12.50\xAC" + longText +
                                     "\xAC"
                                     "7";
        EXPECT_EQ(link.FetchRow(buffer.data(), 2000), static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(std::string(buffer.data()), expected);
        EXPECT_FALSE(link.FetchFailed());
        EXPECT_FALSE(fake::calls().columnOutOfRange);
    }
}

// A bound column whose value is cut row after row is let go after
// kCutsBeforeUnbinding such rows, where the driver reads unbound columns
// before bound ones, and read with SQLGetData alone; a short value between
// the long ones starts the count again. Its values stay whole all along.
TEST(BoundColumns, ColumnCutRowAfterRowIsLetGo) {
    const int cuts = RowReader::kCutsBeforeUnbinding;
    for (SQLUINTEGER extensions : {SQLUINTEGER{SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND},
                                   SQLUINTEGER{SQL_GD_BOUND}}) {
        SCOPED_TRACE(extensions);
        fake::Reset();
        fake::script().bindsColumns = true;
        fake::script().getDataExtensions = extensions;
        std::vector<fake::Row> rows;
        std::vector<std::string> texts;
        for (int r = 0; r < 3 * cuts; ++r) {
            texts.push_back(r == cuts - 2 ? std::string("short")
                                          : std::string(static_cast<std::size_t>(100 + r),
                                                        static_cast<char>('a' + r % 26)));
            rows.push_back(fake::MakeRow({fake::Text(texts.back()), fake::Text("5")}));
        }
        fake::Statement query = fake::Query("SELECT", rows);
        query.columnTypes = {SQL_VARCHAR, SQL_INTEGER};
        fake::script().statements = {query};
        OdbcLink link;
        ASSERT_EQ(link.Connect("vuk", 10), 1);
        ASSERT_EQ(link.Execute("SELECT"), 1);
        std::vector<char> buffer(1001, ' ');
        for (int r = 0; r < 3 * cuts; ++r) {
            buffer.assign(1001, ' ');
            buffer[1000] = '\0';
            const std::string expected = texts[static_cast<std::size_t>(r)] + "\xAC" + "5";
            ASSERT_EQ(link.FetchRow(buffer.data(), 1000),
                      static_cast<std::int32_t>(expected.size()));
            ASSERT_EQ(std::string(buffer.data()), expected) << "row " << r;
            // Let go after the short value's row and cuts long ones more.
            const bool letGo = extensions != SQL_GD_BOUND && r >= 2 * cuts - 2;
            EXPECT_EQ(fake::calls().unbindCol, letGo ? 1 : 0) << "row " << r;
        }
        EXPECT_EQ(fake::calls().boundGetData,
                  extensions != SQL_GD_BOUND ? 2 * cuts - 2 : 3 * cuts - 1);
        EXPECT_FALSE(fake::calls().columnOutOfRange);
    }
}

// A flag (SQL_BIT) from a driver that hands over its byte where ODBC's
// character form is "0" or "1" (MariaDB's) is read as SQL_C_BIT, never
// bound, and written as "1" or "0", whether the byte is the column's own
// (0x01, 0x00) or the character an expression over it yields ("1", "0");
// a NULL stays empty, and a flag with no room left is left out. Another
// driver's flag keeps its own text.
TEST(BoundColumns, FlagsAreOneAndZero) {
    for (const char* driver : {"libmaodbc.so", "libfakeodbc.so"}) {
        SCOPED_TRACE(driver);
        fake::Reset();
        fake::script().bindsColumns = true;
        fake::script().getDataExtensions = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND;
        fake::script().driverName = driver;
        const bool flags = std::string(driver) == "libmaodbc.so";
        fake::Statement query = fake::Query(
            "SELECT",
            {fake::MakeRow({fake::Text("1"), fake::Text("1"), fake::Text("a")}),
             fake::MakeRow({fake::Text("2"), fake::Text("0"), fake::Text("b")}),
             fake::MakeRow({fake::Text("3"), fake::Null(), fake::Text("c")}),
             fake::MakeRow({fake::Text("5"), fake::Text("\x01"), fake::Text("e")}),
             fake::MakeRow({fake::Text("6"), fake::Text(std::string(1, '\0')), fake::Text("f")}),
             fake::MakeRow({fake::Text("4"), fake::Text("1"), fake::Text("d")})});
        query.columnTypes = {SQL_INTEGER, SQL_BIT, SQL_VARCHAR};
        fake::script().statements = {query};
        OdbcLink link;
        ASSERT_EQ(link.Connect("vuk", 10), 1);
        ASSERT_EQ(link.Execute("SELECT"), 1);
        EXPECT_EQ(fake::calls().bindCol, flags ? 2 : 3);
        // count: the byte count where it is not the text's length (another
        // driver's NUL byte is counted but ends nothing short of the text).
        const struct {
            std::uint32_t capacity;
            std::string text;
            std::size_t count;
        } rows[] = {{100,
                     "1\xAC"
                     "1\xAC"
                     "a",
                     0},
                    {100,
                     "2\xAC"
                     "0\xAC"
                     "b",
                     0},
                    {100,
                     "3\xAC\xAC"
                     "c",
                     0},
                    {100,
                     flags ? "5\xAC"
                             "1\xAC"
                             "e"
                           : "5\xAC\x01\xAC"
                             "e",
                     0},
                    {100,
                     flags ? "6\xAC"
                             "0\xAC"
                             "f"
                           : "6\xAC\xAC"
                             "f",
                     flags ? 0u : 5u},
                    {2, "4\xAC", 0}};
        for (const auto& row : rows) {
            std::vector<char> buffer(row.capacity + 1, ' ');
            buffer[row.capacity] = '\0';
            EXPECT_EQ(link.FetchRow(buffer.data(), row.capacity),
                      static_cast<std::int32_t>(row.count != 0 ? row.count : row.text.size()));
            EXPECT_EQ(std::string(buffer.data()), row.text);
        }
        EXPECT_FALSE(link.FetchFailed());
        EXPECT_FALSE(fake::calls().columnOutOfRange);
    }
}

// The plugin over the fake: what reaches the log and the host's string.
class FakeFetch : public FakePlugin {
protected:
    void Exec(const char* sql) {
        std::string text = sql;
        plugin->HandleRequest(0, "EXEC", &text[0]);
    }
    std::string Fetch(std::size_t capacity) {
        std::string text(capacity, ' ');
        plugin->HandleRequest(0, "FETCH", &text[0]);
        return std::string(text.c_str());
    }
    // The log's lines from the first "o Got request" of the last EXEC on.
    std::string LogSince(const std::string& mark) const {
        const std::string text = LogText();
        const std::size_t at = text.rfind(mark);
        return at == std::string::npos ? text : text.substr(at);
    }
};

// MariaDB's driver hands over a binary value's bytes where ODBC's character
// form is their hex digits, so the plugin reads it as binary and writes two
// digits a byte: the value of n bytes fits when 2n digits fit what is left
// of the capacity, and at one byte less it is left out whole. Under the
// driver's own name, which is what the plugin goes by; alone and after
// another column, so that the room left is not the capacity.
TEST_F(FakeFetch, MariadbBinaryValueFitsWhenItsHexDigitsFillTheRoomLeft) {
    fake::script().driverName = "libmaodbc.so";
    const std::string bytes("A\xAC\0B", 4);
    const std::string hex = "41ac0042";
    fake::Statement alone = fake::Query("BIN", {fake::MakeRow({fake::Text(bytes)})});
    alone.columnTypes = {SQL_VARBINARY};
    fake::Statement after =
        fake::Query("ID BIN", {fake::MakeRow({fake::Text("id"), fake::Text(bytes)})});
    after.columnTypes = {SQL_VARCHAR, SQL_LONGVARBINARY};
    fake::script().statements = {alone, after};
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    const std::string id = std::string("id") + kSep;
    const struct {
        const char* sql;
        std::size_t capacity;
        std::string text;
    } cases[] = {
        {"BIN", hex.size(), hex},
        {"BIN", hex.size() - 1, ""},
        {"BIN", hex.size() + 1, hex},
        {"ID BIN", id.size() + hex.size(), id + hex},
        {"ID BIN", id.size() + hex.size() - 1, id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sql) + " at capacity " + std::to_string(c.capacity));
        Exec(c.sql);
        EXPECT_EQ(Fetch(c.capacity), c.text);
        EXPECT_EQ(LogSince("o Got request"),
                  "o Got request: " + std::string(c.sql) + "\r\no Sent response (" +
                      std::to_string(c.text.size()) + " bytes): " + c.text + "\r\n");
    }
}

// A failed fetch is logged before the empty set, and ends the result: the
// cursor is closed, and a FETCH after it finds no row without asking the
// driver (which may answer with a row of a broken result, or break the
// connection's next statements), until the next EXEC.
TEST_F(FakeFetch, FetchThatFailsEndsTheResult) {
    fake::Row broken = fake::MakeRow({fake::Text("lost")});
    broken.fetchResult = SQL_ERROR;
    broken.fetchDiagnostic = "[fake] server closed the connection";
    fake::Row silent = fake::MakeRow({fake::Text("lost too")});
    silent.fetchResult = SQL_ERROR;
    const fake::Row after = fake::MakeRow({fake::Text("never read")});
    fake::script().statements.push_back(
        fake::Query("SELECT", {fake::MakeRow({fake::Text("1")}), broken, after}));
    fake::script().statements.push_back(fake::Query("SELECT silent", {silent, after}));
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    Exec("SELECT");
    EXPECT_EQ(Fetch(10), "1");
    const int closes = fake::calls().freeStmtClose;
    EXPECT_EQ(Fetch(10), "");
    EXPECT_EQ(fake::calls().freeStmtClose, closes + 1);
    const int fetches = fake::calls().fetch;
    EXPECT_EQ(Fetch(10), "");
    EXPECT_EQ(Fetch(10), "");
    EXPECT_EQ(fake::calls().fetch, fetches);
    // Without a diagnostic the line says so, rather than repeat an old one.
    Exec("SELECT silent");
    EXPECT_EQ(Fetch(10), "");
    EXPECT_EQ(Fetch(10), "");
    EXPECT_EQ(fake::calls().fetch, fetches + 1);
    EXPECT_EQ(LogSince("o Got request: SELECT\r\n"),
              "o Got request: SELECT\r\n"
              "o Sent response (1 bytes): 1\r\n"
              "! SQL Error: [fake] server closed the connection\r\n"
              "o Empty set\r\n"
              "o Sent response (-1 bytes): \r\n"
              "o Empty set\r\n"
              "o Sent response (-1 bytes): \r\n"
              "o Empty set\r\n"
              "o Sent response (-1 bytes): \r\n"
              "o Got request: SELECT silent\r\n"
              "! SQL Error: SQLFetch failed and the driver gave no diagnostic\r\n"
              "o Empty set\r\n"
              "o Sent response (-1 bytes): \r\n"
              "o Empty set\r\n"
              "o Sent response (-1 bytes): \r\n");
}

// A result too wide for the driver's column count: an error line at the
// EXEC, with the count, and no rows passed off as empty ones.
TEST_F(FakeFetch, ResultTooWideIsAnErrorAtTheExec) {
    fake::Statement wide = fake::Query("SELECT wide", {fake::MakeRow({fake::Text("a")})});
    wide.columnCount = 32768;
    wide.overrideColumnCount = true;
    wide.reportedColumnCount = -32768;
    fake::script().statements.push_back(wide);
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    Exec("SELECT wide");
    EXPECT_EQ(Fetch(10), "");
    EXPECT_EQ(LogSince("o Got request"),
              "o Got request: SELECT wide\r\n"
              "! SQL Error: The result has more columns than the 32767 that can be read "
              "(the driver's column count: -32768)\r\n"
              "o Empty set\r\n"
              "o Sent response (-1 bytes): \r\n");
}

TEST_F(FakeFetch, ReadThatFailsLeavesItsValueOutWithOneLineForTheRow) {
    fake::Value failing = fake::Failing(SQL_ERROR);
    failing.diagnostic = "[fake] conversion failed";
    fake::Value also = fake::Failing(SQL_ERROR);
    also.diagnostic = "[fake] second failure";
    fake::Value brokenOff = fake::Text(std::string(70000, 'L'));
    brokenOff.failAfterFirstPiece = true;
    brokenOff.diagnostic = "[fake] gone mid-value";
    fake::script().statements = {
        fake::Query("SELECT 1", {fake::MakeRow({fake::Text("a"), failing, also, fake::Text("b")})}),
        fake::Query("SELECT 2", {fake::MakeRow({brokenOff, fake::Text("c")})}),
        fake::Query("SELECT 3", {fake::MakeRow({fake::Text("d"), fake::Failing(SQL_NO_DATA)})})};
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    Exec("SELECT 1");
    EXPECT_EQ(Fetch(10), std::string("a") + kSep + kSep + kSep + "b");
    Exec("SELECT 2");
    EXPECT_EQ(Fetch(80000), std::string(kSep) + "c");
    // SQL_NO_DATA for a column has no diagnostic and fails nothing.
    Exec("SELECT 3");
    EXPECT_EQ(Fetch(10), std::string("d") + kSep);
    EXPECT_EQ(LogSince("o Got request: SELECT 1"),
              "o Got request: SELECT 1\r\n"
              "! SQL Error: [fake] conversion failed\r\n"
              "o Sent response (5 bytes): a\xAC\xAC\xAC"
              "b\r\n"
              "o Got request: SELECT 2\r\n"
              "! SQL Error: [fake] gone mid-value\r\n"
              "o Sent response (2 bytes): \xAC"
              "c\r\n"
              "o Got request: SELECT 3\r\n"
              "o Sent response (2 bytes): d\xAC\r\n");
}

// The column count and types come from EXEC and last as long as its result:
// a statement without rows, a failed one, or none at all leaves nothing to
// fetch, and the driver is not asked for a row then.
TEST_F(FakeFetch, NoResultMeansNoFetchAndNoError) {
    fake::Statement insert;
    insert.sql = "INSERT";
    fake::Statement failing;
    failing.sql = "BAD";
    failing.result = SQL_ERROR;
    failing.diagnostic = "[fake] syntax";
    fake::Statement empty = fake::Query("NO COLUMNS", {fake::MakeRow({})});
    fake::script().statements = {
        fake::Query("SELECT", {fake::MakeRow({fake::Text("1"), fake::Text("2")})}),
        fake::Query("ONE", {fake::MakeRow({fake::Text("x")})}), insert, failing, empty};
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    EXPECT_EQ(Fetch(10), "");
    Exec("SELECT");
    Exec("INSERT");
    EXPECT_EQ(Fetch(10), "");
    Exec("SELECT");
    Exec("BAD");
    EXPECT_EQ(Fetch(10), "");
    Exec("NO COLUMNS");
    EXPECT_EQ(Fetch(10), "");
    EXPECT_EQ(fake::calls().fetch, 0);
    EXPECT_EQ(LogText().find("! SQL Error: [fake] syntax"), LogText().rfind("! SQL Error"));

    // A new result's count replaces the old one's.
    Exec("SELECT");
    Exec("ONE");
    EXPECT_EQ(Fetch(10), "x");
    EXPECT_EQ(fake::calls().getData, 1);
    // A count never outlives the connection it came from.
    Exec("SELECT");
    EXPECT_EQ(plugin->Stop(), 1);
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    const int fetches = fake::calls().fetch;
    EXPECT_EQ(Fetch(10), "");
    EXPECT_EQ(fake::calls().fetch, fetches);
    EXPECT_EQ(LogText(),
              "o Connect successfull.\r\n"
              "o Empty set\r\n"
              "o Sent response (-1 bytes): \r\n");
}

TEST_F(FakeFetch, ColumnCountIsAskedOncePerStatement) {
    fake::script().statements.push_back(
        fake::Query("SELECT", {fake::MakeRow({fake::Text("1"), fake::Text("2")}),
                               fake::MakeRow({fake::Text("3"), fake::Text("4")})}));
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    Exec("SELECT");
    EXPECT_EQ(Fetch(10), std::string("1") + kSep + "2");
    EXPECT_EQ(Fetch(10), std::string("3") + kSep + "4");
    EXPECT_EQ(Fetch(10), "");
    EXPECT_EQ(fake::calls().numResultCols, 1);
    EXPECT_EQ(fake::calls().describeCol, 2);
    EXPECT_EQ(fake::calls().fetch, 3);
}

// An MSVC host may pass the literal "" for a FETCH, which lives in read-only
// memory: nothing needs writing, so nothing is written, with or without a row.
TEST_F(FakeFetch, EmptyStringInReadOnlyMemoryIsNotWritten) {
    fake::script().statements.push_back(
        fake::Query("SELECT", {fake::MakeRow({fake::Text("a"), fake::Null(), fake::Text("b")})}));
    const long page = sysconf(_SC_PAGESIZE);
    void* memory = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    char* readOnly = static_cast<char*>(memory);  // all zero: an empty string
    ASSERT_EQ(plugin->Start(directory.c_str()), 1);
    plugin->HandleRequest(0, "FETCH", readOnly);
    Exec("SELECT");
    plugin->HandleRequest(0, "FETCH", readOnly);
    plugin->HandleRequest(0, "FETCH", readOnly);
    munmap(memory, static_cast<std::size_t>(page));
    EXPECT_EQ(LogText(),
              "o Connect successfull.\r\n"
              "o Empty set\r\n"
              "o Sent response (-1 bytes): \r\n"
              "o Got request: SELECT\r\n"
              "o Sent response (0 bytes): \r\n"
              "o Empty set\r\n"
              "o Sent response (-1 bytes): \r\n");
}

}  // namespace
