// The text of a value never depends on how much room the host's string has:
// for every shape of value and every capacity from 0 to past the row's whole
// length, what the host reads is the row rules applied to the values as a
// read into the whole 65,536-byte column buffer gives them. The values at full
// size come from a connection of the test's own, and the rules are written out
// apart from the link (tests/support/Text.h); a driver that shapes a value to the buffer
// it is given (MariaDB's rounds numbers to fit) shows as a difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataSource.h"
#include "PluginFixture.h"

namespace {

using support::Backend;

using support::RowRules;
using Expected = support::RuleRow;

// Columns of the types whose text a driver forms itself. MariaDB keeps
// fractions of seconds only where the type asks for them, and its TIMESTAMP
// changes by itself, hence DATETIME.
std::string ShapesTable() {
    switch (support::CurrentBackend()) {
        case Backend::kMariadb:
            return "CREATE TABLE orvi_shapes (id INTEGER, s VARCHAR(40), f DOUBLE PRECISION, "
                   "r REAL, e DECIMAL(30,10), d DATE, t TIME(6), ts DATETIME(6))";
        case Backend::kPostgres:
            return "CREATE TABLE orvi_shapes (id INTEGER, s VARCHAR(40), f DOUBLE PRECISION, "
                   "r REAL, e DECIMAL(30,10), d DATE, t TIME(6), ts TIMESTAMP(6))";
        case Backend::kSqlite:
            break;
    }
    return "CREATE TABLE orvi_shapes (id INTEGER, s VARCHAR(40), f DOUBLE PRECISION, r REAL, "
           "e DECIMAL(30,10), d DATE, t TIME, ts TIMESTAMP)";
}

// Approximate numbers of many magnitudes and both signs, exact decimals,
// dates, times and timestamps with fractions of seconds, and text.
const char* const kRows[] = {
    "1, 'id', 1.5, 2.5, 123.45, '2024-02-29', '13:14:15.5', '2024-02-29 13:14:15.123456'",
    "2, 'z', -2.5e-10, -0.1, -0.0000001234, '1999-12-31', '00:00:00.000001', "
    "'1970-01-01 00:00:00.5'",
    "3, 'some text', 123456.789, 1e15, 99999999999999999999.9999999999, '2000-01-01', "
    "'23:59:59.999999', '2038-01-19 03:14:07.999999'",
    "4, '', -1.7976931348623157e308, 3.4e38, 0, '0001-01-01', '12:00:00', "
    "'2024-12-31 23:59:59'",
    "5, 'x y', 2.2250738585072014e-308, 1.17549e-38, -12345678901234567890.0123456789, "
    "'9999-12-31', '01:02:03.25', '2001-02-03 04:05:06.7'",
    "6, '%', 0.1, -1.25e-5, 0.5, '2024-01-01', '10:00:00.1', '2024-01-01 00:00:00.000001'",
    "7, 'n', 0.3333333333333333, 65536, 1, NULL, NULL, NULL",
};
const int kRowCount = sizeof kRows / sizeof kRows[0];
const char* const kColumns[] = {"f", "r", "e", "d", "t", "ts", "s"};

class ValueShape : public PluginTest {
protected:
    static void SetUpTestSuite() {
        support::Sql("DROP TABLE IF EXISTS orvi_shapes");
        support::Sql(ShapesTable());
        for (const char* row : kRows) {
            support::Sql(std::string("INSERT INTO orvi_shapes VALUES (") + row + ")");
        }
    }

    // Every capacity from 0 to two past the row's whole length.
    void CheckEveryCapacity(const std::string& query) {
        SCOPED_TRACE(query);
        const std::vector<support::FullSizeValue> values = support::FullSizeRow(query);
        ASSERT_FALSE(values.empty());
        const long long whole = RowRules(values, 1LL << 40).count;
        for (long long capacity = 0; capacity <= whole + 2; ++capacity) {
            const Expected expected = RowRules(values, capacity);
            Exec(query);
            const std::size_t before = LogText().size();
            ASSERT_EQ(Fetch(static_cast<std::size_t>(capacity)), expected.text)
                << "capacity " << capacity;
            ASSERT_EQ(LogText().substr(before),
                      Stored(Response(expected.count, expected.text)) + "\r\n")
                << "capacity " << capacity;
        }
    }
};

TEST_F(ValueShape, AloneTextIsTheFullSizeValueOrNothing) {
    StartPlugin();
    for (int id = 1; id <= kRowCount; ++id) {
        for (const char* column : kColumns) {
            CheckEveryCapacity(std::string("SELECT ") + column +
                               " FROM orvi_shapes WHERE id = " + std::to_string(id));
        }
    }
}

// The value between two others, so that what is left for it is less than the
// capacity and its separators count.
TEST_F(ValueShape, BetweenOtherColumnsTextIsTheFullSizeValueOrNothing) {
    StartPlugin();
    for (int id = 1; id <= kRowCount; ++id) {
        for (const char* column : kColumns) {
            CheckEveryCapacity(std::string("SELECT s, ") + column + ", id, " + column +
                               " FROM orvi_shapes WHERE id = " + std::to_string(id));
        }
    }
}

// Every column of a row in one result: the numbers, dates and times that
// SQLFetch fills into buffers bound to them (a leading run of them where the
// driver allows SQLGetData only after the last bound column) between text
// and decimals read with SQLGetData.
TEST_F(ValueShape, WholeRowsMixingBoundAndReadColumns) {
    StartPlugin();
    for (int id = 1; id <= kRowCount; ++id) {
        CheckEveryCapacity("SELECT * FROM orvi_shapes WHERE id = " + std::to_string(id));
        CheckEveryCapacity("SELECT f, d, s, e, id, ts FROM orvi_shapes WHERE id = " +
                           std::to_string(id));
    }
}

// An exact decimal longer than any fixed-size type's text: psqlODBC hands
// PostgreSQL's numeric over as the server writes it, digit for digit.
TEST_F(ValueShape, LongExactDecimal) {
    if (support::CurrentBackend() != Backend::kPostgres) {
        GTEST_SKIP() << "only PostgreSQL's numeric holds a thousand digits";
    }
    StartPlugin();
    CheckEveryCapacity("SELECT 'a', CAST(repeat('9', 700) || '.' || repeat('1', 300) AS NUMERIC)");
}

}  // namespace
