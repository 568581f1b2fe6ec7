// The text of a value never depends on how much room the host's string has:
// for every shape of value and every capacity from 0 to past the row's whole
// length, what the host reads is the row rules applied to the values as a
// read into the whole 65,536-byte column buffer gives them. The values at full
// size come from a connection of the test's own, and the rules are written out
// apart from the link (tests/support/Text.h); a driver that shapes a value to the buffer
// it is given (MariaDB's rounds numbers to fit) shows as a difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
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

// Capacities at and around every point where the row's text changes: where
// each value would end with everything before it written, one byte either
// side, around each value's own length, and the ends of the range.
std::vector<long long> CapacitiesAround(const std::vector<support::FullSizeValue>& values) {
    std::vector<long long> capacities = {0, 1, 2};
    long long end = 0;
    for (const support::FullSizeValue& value : values) {
        const long long length = value.length > 0 ? value.length : 0;
        end += length;
        for (long long at : {end, length, end + 1}) {
            for (long long delta = -1; delta <= 1; ++delta) {
                if (at + delta >= 0) {
                    capacities.push_back(at + delta);
                }
            }
        }
        ++end;  // the separator after it
    }
    std::sort(capacities.begin(), capacities.end());
    capacities.erase(std::unique(capacities.begin(), capacities.end()), capacities.end());
    return capacities;
}

// Bound and read columns mixed, long values, binary data, flags and NULLs,
// and many rows in one result: the outcome of every FETCH is the row rules
// applied to what a plain loop of SQLFetch and SQLGetData into the whole
// column buffer reads (reference, the same query unless the driver's own
// form differs from the plugin's: MariaDB's binary data and flags).
class ValueProperty : public ValueShape {
protected:
    // A text's length and its first bytes, for a message.
    static std::string Short(const std::string& text) {
        return std::to_string(text.size()) + " bytes \"" + text.substr(0, 80) + "\"";
    }

    void CheckCapacitiesAround(const std::string& query, const std::string& reference) {
        SCOPED_TRACE(query.substr(0, 200));
        const std::vector<support::FullSizeValue> values = support::FullSizeRow(reference);
        ASSERT_FALSE(values.empty());
        for (long long capacity : CapacitiesAround(values)) {
            const Expected expected = RowRules(values, capacity);
            Exec(query);
            const std::size_t before = LogText().size();
            const std::string got = Fetch(static_cast<std::size_t>(capacity));
            ASSERT_TRUE(got == expected.text) << "capacity " << capacity << ": " << Short(got)
                                              << ", expected " << Short(expected.text);
            ASSERT_TRUE(LogText().substr(before) ==
                        Stored(Response(expected.count, expected.text)) + "\r\n")
                << "capacity " << capacity << ": " << Short(LogText().substr(before));
        }
    }

    // Every row of a result, each at the capacity capacityOf gives it, then
    // the end of the rows.
    template <typename Capacity>
    void CheckRows(const std::string& query, const std::string& reference, Capacity capacityOf) {
        SCOPED_TRACE(query.substr(0, 200));
        const std::vector<std::vector<support::FullSizeValue>> rows =
            support::FullSizeRows(reference);
        ASSERT_FALSE(rows.empty());
        Exec(query);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const long long capacity = capacityOf(r);
            const Expected expected = RowRules(rows[r], capacity);
            const std::size_t before = LogText().size();
            const std::string got = Fetch(static_cast<std::size_t>(capacity));
            ASSERT_TRUE(got == expected.text)
                << "row " << r << ", capacity " << capacity << ": " << Short(got) << ", expected "
                << Short(expected.text);
            ASSERT_TRUE(LogText().substr(before) ==
                        Stored(Response(expected.count, expected.text)) + "\r\n")
                << "row " << r << ", capacity " << capacity << ": "
                << Short(LogText().substr(before));
        }
        EXPECT_EQ(Fetch(100), "");
        EXPECT_EQ(LogLines().back(), Response(-1, ""));
    }
};

// The lengths around the bound buffers (64 bytes for text and binary data,
// 512 for numbers, dates and times).
const std::size_t kAroundBuffers[] = {0, 1, 63, 64, 65, 511, 512, 513, 600, 3000};

// SQLite keeps text in a column of any declared type: every declared type
// the driver binds, one it reads unbound (NUMERIC) and a blob, with values
// around the buffer lengths and NULLs, in one row.
TEST_F(ValueProperty, LongValuesOfEveryDeclaredTypeOnSqlite) {
    if (support::CurrentBackend() != Backend::kSqlite) {
        GTEST_SKIP() << "only SQLite keeps text in a column declared as a number";
    }
    const char* const types[] = {"INTEGER",   "NUMERIC", "DOUBLE", "REAL", "FLOAT", "DATE",
                                 "TIMESTAMP", "TIME",    "BIT",    "TEXT", "BLOB"};
    std::string create = "CREATE TABLE orvi_hints (id INTEGER";
    for (std::size_t c = 0; c < std::size(types); ++c) {
        create += ", c" + std::to_string(c) + " " + types[c];
    }
    support::Sql("DROP TABLE IF EXISTS orvi_hints");
    support::Sql(create + ")");
    int id = 0;
    for (std::size_t length : kAroundBuffers) {
        ++id;
        std::string row = "INSERT INTO orvi_hints VALUES (" + std::to_string(id);
        for (std::size_t c = 0; c < std::size(types); ++c) {
            const std::size_t n = (length + c * 7) % 700;
            // A NULL now and then, a number in some rows, text elsewhere.
            row += (c + static_cast<std::size_t>(id)) % 5 == 0 ? std::string(", NULL")
                   : (c + static_cast<std::size_t>(id)) % 5 == 1
                       ? ", " + std::to_string(static_cast<long long>(n) * 1001)
                       : ", '" + Pattern(n) + "'";
        }
        support::Sql(row + ")");
    }
    StartPlugin();
    for (int r = 1; r <= id; ++r) {
        const std::string where = " FROM orvi_hints WHERE id = " + std::to_string(r);
        CheckCapacitiesAround("SELECT *" + where, "SELECT *" + where);
        CheckCapacitiesAround("SELECT c9, c1, c0, c10, c5, id, c8" + where,
                              "SELECT c9, c1, c0, c10, c5, id, c8" + where);
    }
    CheckRows("SELECT * FROM orvi_hints ORDER BY id", "SELECT * FROM orvi_hints ORDER BY id",
              [](std::size_t r) { return r % 2 == 0 ? 100000LL : 700LL; });
}

// Text, binary data and flags on every driver: values around the buffer
// lengths, NULLs, and flags true and false, in one row and in many.
TEST_F(ValueProperty, TextBinaryAndFlagsOnEveryDriver) {
    std::string text = "TEXT", binary = "BLOB", flag = "BIT";
    std::string binaryRef = "b", flagRef = "f", one = "1", zero = "0";
    switch (support::CurrentBackend()) {
        case Backend::kMariadb:
            text = "LONGTEXT";
            binary = "LONGBLOB";
            flag = "BIT(1)";
            binaryRef = "LOWER(HEX(b))";
            flagRef = "f + 0";
            one = "b'1'";
            zero = "b'0'";
            break;
        case Backend::kPostgres:
            binary = "BYTEA";
            flag = "BOOLEAN";
            one = "true";
            zero = "false";
            break;
        case Backend::kSqlite:
            break;
    }
    support::Sql("DROP TABLE IF EXISTS orvi_mixed");
    support::Sql("CREATE TABLE orvi_mixed (id INTEGER, t " + text + ", b " + binary + ", f " +
                 flag + ", n DOUBLE PRECISION, e DECIMAL(20,5))");
    int id = 0;
    for (std::size_t length : kAroundBuffers) {
        for (int variant = 0; variant < 3; ++variant) {
            ++id;
            std::string hex;
            for (std::size_t i = 0; i < length + static_cast<std::size_t>(variant); ++i) {
                hex += "00ac41ff7f"[2 * (i % 5)];
                hex += "00ac41ff7f"[2 * (i % 5) + 1];
            }
            const std::string binaryValue = support::CurrentBackend() == Backend::kPostgres
                                                ? "'\\x" + hex + "'"
                                                : "x'" + hex + "'";
            support::Sql("INSERT INTO orvi_mixed VALUES (" + std::to_string(id) + ", " +
                         (variant == 2 ? std::string("NULL") : "'" + Pattern(length) + "'") + ", " +
                         (variant == 1 ? std::string("NULL") : binaryValue) + ", " +
                         (variant == 0   ? one
                          : variant == 1 ? zero
                                         : std::string("NULL")) +
                         ", " + std::to_string(id) + ".25, " + std::to_string(id * 3) + ".5)");
        }
    }
    StartPlugin();
    const std::string columns = "id, t, " + binaryRef + ", " + flagRef + ", n, e";
    for (int r = 1; r <= id; r += 2) {
        const std::string where = " FROM orvi_mixed WHERE id = " + std::to_string(r);
        CheckCapacitiesAround("SELECT id, t, b, f, n, e" + where, "SELECT " + columns + where);
        CheckCapacitiesAround("SELECT e, b, t, f" + where,
                              "SELECT e, " + binaryRef + ", t, " + flagRef + where);
    }
    CheckRows("SELECT id, t, b, f, n, e FROM orvi_mixed ORDER BY id",
              "SELECT " + columns + " FROM orvi_mixed ORDER BY id", [](std::size_t r) {
                  return r % 3 == 0 ? 100000LL : r % 3 == 1 ? 600LL : 70LL;
              });
}

// Many rows whose long values are cut in a row until their column is let go
// (the plain loop's buffer holds 65,535 bytes, so none is longer),
// then short, NULL and long ones again; an EXEC in the middle of the rows,
// after which the new result's rows come as a plain loop reads them.
TEST_F(ValueProperty, ManyRowsAndAnExecInTheMiddle) {
    const std::string text =
        support::CurrentBackend() == Backend::kMariadb ? "LONGTEXT" : std::string("TEXT");
    support::Sql("DROP TABLE IF EXISTS orvi_many");
    support::Sql("CREATE TABLE orvi_many (id INTEGER, t " + text + ", n INTEGER)");
    std::string insert = "INSERT INTO orvi_many VALUES ";
    for (int id = 1; id <= 300; ++id) {
        const std::size_t length = id <= 20 ? 600 : id % 11 == 0 ? 7000 : id % 3 == 0 ? 64 : 5;
        insert += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " +
                  (id % 13 == 0 ? std::string("NULL") : "'" + Pattern(length) + "'") + ", " +
                  (id % 7 == 0 ? std::string("NULL") : std::to_string(id)) + ")";
    }
    support::Sql(insert);
    StartPlugin();
    const std::string query = "SELECT id, t, n, t FROM orvi_many ORDER BY id";
    CheckRows(query, query, [](std::size_t r) { return r % 4 == 0 ? 1000LL : 200000LL; });

    // Half of the rows, then another statement.
    const std::vector<std::vector<support::FullSizeValue>> rows = support::FullSizeRows(query);
    Exec(query);
    for (std::size_t r = 0; r < 150; ++r) {
        const Expected expected = RowRules(rows[r], 200000);
        ASSERT_TRUE(Fetch(200000) == expected.text) << "row " << r;
    }
    const std::string other = "SELECT n, id FROM orvi_many WHERE id > 280 ORDER BY id";
    CheckRows(other, other, [](std::size_t) { return 100LL; });
}

// A result that the server fails part-way through: the rows before the
// failure come as a plain loop reads them, then the failure is logged and
// the rows end; or, where the driver reads the whole result at EXEC, the
// EXEC fails as the plain loop's statement does.
TEST_F(ValueProperty, ServerFailingPartWay) {
    std::string query;
    switch (support::CurrentBackend()) {
        case Backend::kSqlite:
            query =
                "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < "
                "300) SELECT n, '" +
                Pattern(600) +
                "', abs(CASE WHEN n = 150 THEN -9223372036854775807 - 1 ELSE n "
                "END) FROM c";
            break;
        case Backend::kPostgres:
            query = "SELECT n, repeat('x', 600), 1 / (150 - n) FROM generate_series(1, 300) n";
            break;
        case Backend::kMariadb:
            query =
                "SELECT seq, REPEAT('x', 600), CAST(seq AS SIGNED) + IF(seq = 150, "
                "9223372036854775807, 0) FROM seq_1_to_300";
            break;
    }
    bool failed = false;
    const std::vector<std::vector<support::FullSizeValue>> rows =
        support::FullSizeRows(query, SIZE_MAX, &failed);
    ASSERT_TRUE(failed) << "the query did not fail";
    StartPlugin();
    std::size_t before = LogText().size();
    Exec(query);
    if (rows.empty()) {
        // The plain loop's statement failed at its execution, or at its
        // first row: so does the plugin's, with its error line.
        EXPECT_NE(LogText().find("! SQL Error: ", before), std::string::npos);
        EXPECT_EQ(Fetch(100000), "");
        return;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Expected expected = RowRules(rows[r], 100000);
        ASSERT_TRUE(Fetch(100000) == expected.text) << "row " << r;
    }
    before = LogText().size();
    EXPECT_EQ(Fetch(100000), "");
    const std::string tail = LogText().substr(before);
    EXPECT_EQ(tail.find("! SQL Error: "), 0u) << tail;
    EXPECT_TRUE(support::EndsWith(tail, "o Empty set\r\n" + Response(-1, "") + "\r\n")) << tail;
    EXPECT_EQ(Fetch(100), "");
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
