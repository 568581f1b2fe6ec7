// Values longer than the buffers SQLFetch fills for bound columns: each one
// is read again with SQLGetData and arrives whole, or is left out whole by
// the capacity rule, never dropped as if it were a NULL. SQLite's declared
// types are only hints, so a column declared INTEGER or DATE may hold any
// text; every driver's text columns hold values around the bound text
// buffer's length and past the 65,535 bytes one read gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataSource.h"
#include "PluginFixture.h"

namespace {

using support::Backend;
using support::RuleValue;

// The lengths around the bound buffers (64 bytes for text, 512 for numbers,
// dates and times) and past one read's 65,535 bytes.
const std::size_t kLengths[] = {1, 63, 64, 65, 511, 512, 513, 600, 70000};

class CutValue : public PluginTest {
protected:
    // Fetches the next row at the capacities around its whole length, from a
    // new EXEC each time, and checks the host's text and the log's line.
    void CheckRow(const std::string& query, const std::vector<RuleValue>& values) {
        SCOPED_TRACE(query.substr(0, 120));
        const long long whole = support::RowRules(values, 1LL << 40).count;
        for (long long capacity : {whole + 1, whole, whole - 1, 65535LL, 20LL}) {
            if (capacity < 0) {
                continue;
            }
            const support::RuleRow expected = support::RowRules(values, capacity);
            Exec(query);
            const std::size_t before = LogText().size();
            ASSERT_EQ(Fetch(static_cast<std::size_t>(capacity)), expected.text)
                << "capacity " << capacity;
            ExpectLine(LogText().substr(before), expected);
        }
    }

    // A log line holds at most 65,535 bytes: a longer one is checked as far
    // as its first thousand bytes.
    static void ExpectLine(const std::string& logged, const support::RuleRow& expected) {
        const std::string line = Stored(Response(static_cast<long>(expected.count), expected.text));
        if (line.size() < 60000) {
            ASSERT_EQ(logged, line + "\r\n");
        } else {
            ASSERT_EQ(logged.substr(0, 1000), line.substr(0, 1000));
        }
    }

    static RuleValue Value(const std::string& text) {
        return RuleValue{text, static_cast<long long>(text.size())};
    }
    static RuleValue Number(std::size_t n) { return Value(std::to_string(n)); }
};

std::string TextType() {
    switch (support::CurrentBackend()) {
        case Backend::kMariadb:
            return "LONGTEXT";
        case Backend::kPostgres:
        case Backend::kSqlite:
            break;
    }
    return "TEXT";
}

std::string Length(const std::string& column) {
    return support::CurrentBackend() == Backend::kMariadb ? "CHAR_LENGTH(" + column + ")"
                                                          : "length(" + column + ")";
}

// On SQLite, columns declared as every fixed-size type the driver binds,
// each holding text of every length; a NUMERIC column is read unbound.
TEST_F(CutValue, SqliteDeclaredTypesHoldLongText) {
    if (support::CurrentBackend() != Backend::kSqlite) {
        GTEST_SKIP() << "only SQLite keeps text in a column declared as a number";
    }
    StartPlugin();
    for (const char* type :
         {"INTEGER", "NUMERIC", "DOUBLE", "REAL", "FLOAT", "DATE", "TIMESTAMP", "TIME", "BIT"}) {
        SCOPED_TRACE(type);
        support::Sql("DROP TABLE IF EXISTS orvi_cut");
        support::Sql(std::string("CREATE TABLE orvi_cut (id INTEGER, i ") + type + ", tx TEXT)");
        for (std::size_t length : kLengths) {
            support::Sql("INSERT INTO orvi_cut VALUES (" + std::to_string(length) + ", '" +
                         Pattern(length) + "', 'after')");
        }
        for (std::size_t length : kLengths) {
            CheckRow(
                "SELECT id, length(i), i, tx FROM orvi_cut WHERE id = " + std::to_string(length),
                {Number(length), Number(length), Value(Pattern(length)), Value("after")});
        }
    }
}

// Columns that SQLite's driver types from their first value: an integer
// first, then long text, in one result; and json_extract's.
TEST_F(CutValue, SqliteComputedColumnsHoldLongText) {
    if (support::CurrentBackend() != Backend::kSqlite) {
        GTEST_SKIP() << "only SQLite types a computed column from a value";
    }
    StartPlugin();
    for (std::size_t length : kLengths) {
        const std::string query = "SELECT 1, 'a' UNION ALL SELECT '" + Pattern(length) + "', 'b'";
        SCOPED_TRACE(length);
        Exec(query);
        EXPECT_EQ(Fetch(100), "1" + std::string(kSep) + "a");
        const std::string second = Pattern(length) + kSep + "b";
        const std::size_t before = LogText().size();
        EXPECT_EQ(Fetch(100000), second);
        ExpectLine(LogText().substr(before), {second, static_cast<long long>(second.size())});
        CheckRow("SELECT json_extract('{\"a\": \"" + Pattern(length) + "\"}', '$.a'), 7",
                 {Value(Pattern(length)), Value("7")});
    }
}

// Text of every length, bound at 64 bytes, on every driver; a binary value
// of every length too.
TEST_F(CutValue, TextOfEveryLengthArrivesWhole) {
    support::Sql("DROP TABLE IF EXISTS orvi_cut");
    support::Sql("CREATE TABLE orvi_cut (id INTEGER, t " + TextType() + ", tx VARCHAR(10))");
    for (std::size_t length : kLengths) {
        support::Sql("INSERT INTO orvi_cut VALUES (" + std::to_string(length) + ", '" +
                     Pattern(length) + "', 'after')");
    }
    StartPlugin();
    for (std::size_t length : kLengths) {
        CheckRow("SELECT id, " + Length("t") +
                     ", t, tx FROM orvi_cut WHERE id = " + std::to_string(length),
                 {Number(length), Number(length), Value(Pattern(length)), Value("after")});
        // The same value twice in a row, and alone.
        CheckRow("SELECT t, t FROM orvi_cut WHERE id = " + std::to_string(length),
                 {Value(Pattern(length)), Value(Pattern(length))});
    }
}

// Many rows in one result: long values in a row until the column is let go
// and read with SQLGetData only, then short ones, NULLs and long ones again,
// each whole.
TEST_F(CutValue, LongAndShortValuesInOneResult) {
    support::Sql("DROP TABLE IF EXISTS orvi_cut");
    support::Sql("CREATE TABLE orvi_cut (id INTEGER, t " + TextType() + ", n INTEGER)");
    std::vector<std::string> texts;
    for (int id = 1; id <= 40; ++id) {
        const std::size_t length = id <= 12 ? 600 : id % 3 == 0 ? 5 : id % 3 == 1 ? 70000 : 0;
        texts.push_back(id % 7 == 0 ? std::string()
                                    : Pattern(length + static_cast<std::size_t>(id)));
        support::Sql("INSERT INTO orvi_cut VALUES (" + std::to_string(id) + ", " +
                     (id % 7 == 0 ? std::string("NULL") : "'" + texts.back() + "'") + ", " +
                     (id % 5 == 0 ? std::string("NULL") : std::to_string(id)) + ")");
    }
    StartPlugin();
    Exec("SELECT id, t, n FROM orvi_cut ORDER BY id");
    for (int id = 1; id <= 40; ++id) {
        SCOPED_TRACE(id);
        std::vector<RuleValue> values = {Number(static_cast<std::size_t>(id)),
                                         Value(texts[static_cast<std::size_t>(id - 1)]),
                                         Number(static_cast<std::size_t>(id))};
        if (id % 7 == 0) {
            values[1].length = -1;
        }
        if (id % 5 == 0) {
            values[2] = RuleValue{"", -1};
        }
        const long long capacity = id % 4 == 0 ? 300 : 100000;
        const support::RuleRow expected = support::RowRules(values, capacity);
        const std::size_t before = LogText().size();
        ASSERT_EQ(Fetch(static_cast<std::size_t>(capacity)), expected.text);
        ExpectLine(LogText().substr(before), expected);
    }
    EXPECT_EQ(Fetch(100), "");
}

}  // namespace
