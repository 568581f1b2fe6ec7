// What a host may hand the plugin at the limits: huge and odd SQL text,
// request names near the keywords, capacities at the fence posts, very wide
// rows, values that just fit and just do not. Nothing may crash, every
// request returns 0, and no byte is written past the host's string.
#include <gtest/gtest.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "DataSource.h"
#include "Session.h"

namespace faults {
namespace {

const std::size_t kMiB = 1024 * 1024;

class BadInput : public Session {
protected:
    void SetUp() override {
        Session::SetUp();
        ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    }
    // The log line that the last "FETCH" wrote, as stored.
    std::string LastLines(std::size_t from) { return LogText().substr(from); }
};

TEST_F(BadInput, SqlTextOfOneMebibyte) {
    // A literal that makes the whole statement 1 MiB.
    const std::string value = Letters(kMiB - 9);
    const std::string sql = "SELECT " + Literal(value);
    ASSERT_EQ(sql.size(), kMiB);
    const std::size_t before = LogText().size();
    Exec(sql);
    EXPECT_EQ(Fetch(kMiB), value);
    // The log cuts what does not fit one line, and keeps the line end.
    const std::string lines = LastLines(before);
    const std::string request = "o Got request: " + sql.substr(0, 65535 - 15 - 1) + "\r\n";
    EXPECT_EQ(lines.substr(0, request.size()), request);
    EXPECT_EQ(lines.find("! SQL Error"), std::string::npos) << lines.substr(0, 300);
}

TEST_F(BadInput, SqlWithEveryByteButNul) {
    std::string bytes;
    for (int b = 1; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    // As a string value: every byte comes back as it went.
    Exec("SELECT " + Literal(bytes));
    EXPECT_EQ(Fetch(1000), bytes);

    // As the statement itself: it fails, and the log shows the text with
    // its percent sign as "~" and its line feed as CR LF, then the error.
    const std::size_t before = LogText().size();
    Exec(bytes);
    EXPECT_EQ(Fetch(1000), "");
    const std::string lines = LastLines(before);
    const std::string request = Stored("o Got request: " + bytes + "\n") + "! SQL Error: ";
    EXPECT_EQ(lines.substr(0, request.size()), request);
    const std::string message =
        lines.substr(request.size(), lines.find('\r', request.size()) - request.size());
    std::printf("every byte as SQL: %s\n", message.c_str());
    RecordProperty("every_byte_error", message);

    // The plugin goes on as before.
    Exec("SELECT 'still here'");
    EXPECT_EQ(Fetch(100), "still here");
}

// Statements with nothing to run: each driver answers in its own way (an
// error, or success with no rows); the host gets no row either way, and the
// next statement runs as usual.
TEST_F(BadInput, EmptyAndBlankStatements) {
    const char* const statements[] = {"", " ", "\n\t", ";", ";;", "--", "/*"};
    for (const char* sql : statements) {
        SCOPED_TRACE(std::string("statement \"") + sql + "\"");
        const std::size_t before = LogText().size();
        Exec(sql);
        EXPECT_EQ(Fetch(100), "");
        const std::string lines = LastLines(before);
        EXPECT_EQ(lines.rfind(Stored(std::string("o Got request: ") + sql + "\n"), 0), 0u) << lines;
        const std::size_t error = lines.find("! SQL Error: ");
        std::printf("\"%s\": %s\n", sql,
                    error == std::string::npos
                        ? "no error"
                        : lines.substr(error, lines.find('\r', error) - error).c_str());
        Exec("SELECT 'next'");
        EXPECT_EQ(Fetch(100), "next");
    }
}

struct NameCase {
    const char* name;
    char does;  // 'E' runs the statement, 'F' fetches, '-' nothing
};

// Only the first 4 or 5 bytes count, byte for byte, in upper case.
const NameCase kNames[] = {
    {"", '-'},       {"E", '-'},         {"EX", '-'},        {"EXE", '-'},
    {"EXEC", 'E'},   {"EXECU", 'E'},     {"EXECUTE", 'E'},   {"EXEC\xAC", 'E'},
    {"exec", '-'},   {"EXEc", '-'},      {" EXEC", '-'},     {"F", '-'},
    {"FE", '-'},     {"FET", '-'},       {"FETC", '-'},      {"FETCH", 'F'},
    {"FETCHE", 'F'}, {"FETCHES", 'F'},   {"FETCH\n", 'F'},   {"fetch", '-'},
    {"FETCh", '-'},  {"EXECFETCH", 'E'}, {"FETCHEXEC", 'F'}, {"\xFF\xFF\xFF\xFF\xFF", '-'},
};

TEST_F(BadInput, RequestNamesAroundTheKeywords) {
    std::vector<std::string> names;
    for (const NameCase& c : kNames) {
        names.push_back(c.name);
    }
    // Names far longer than a keyword.
    names.push_back("EXEC" + std::string(65536, 'X'));
    names.push_back("FETCH" + std::string(65536, 'X'));
    names.push_back(std::string(65536, 'X'));
    for (const std::string& name : names) {
        char does = name[0] == 'E' ? 'E' : name[0] == 'F' ? 'F' : '-';
        for (const NameCase& c : kNames) {
            if (name == c.name) {
                does = c.does;
            }
        }
        SCOPED_TRACE("name \"" + name.substr(0, 12) + "\" (" + std::to_string(name.size()) +
                     " bytes)");
        Exec("SELECT 'row'");
        const std::size_t before = LogText().size();
        // For "EXEC" the string is a statement with a row of its own; for
        // "FETCH" it is the response buffer.
        const std::string after = Request(name.c_str(), "SELECT 'other'");
        const std::string lines = LastLines(before);
        if (does == 'E') {
            EXPECT_EQ(after, "SELECT 'other'");
            EXPECT_EQ(lines, "o Got request: SELECT 'other'\r\n");
            EXPECT_EQ(Fetch(100), "other");
        } else if (does == 'F') {
            EXPECT_EQ(after, "row");
            EXPECT_EQ(lines, "o Sent response (3 bytes): row\r\n");
        } else {
            EXPECT_EQ(after, "SELECT 'other'");
            EXPECT_EQ(lines, "");
            EXPECT_EQ(Fetch(100), "row");
        }
    }
}

struct CapacityCase {
    std::size_t capacity;
    std::vector<std::size_t> lengths;  // of the row's values, in order
    std::vector<bool> written;         // which of them the text holds
};

// A value of exactly the room left fits; one byte more is left out whole,
// while the separators still come as long as there is room.
const CapacityCase kCapacities[] = {
    {0, {0}, {true}},
    {0, {1}, {false}},
    {0, {1, 1}, {false, false}},
    {1, {1}, {true}},
    {1, {2}, {false}},
    {1, {0, 0}, {true, true}},
    {1, {1, 1}, {true, false}},
    {65535, {65535}, {true}},
    {65535, {65536}, {false}},
    {65535, {2, 65532}, {true, true}},
    {65535, {2, 65533}, {true, false}},
    {65536, {65536}, {true}},
    {65536, {65537}, {false}},
    {65536, {100, 65435}, {true, true}},
    {65536, {100, 65436}, {true, false}},
    {65537, {65537}, {true}},
    {65537, {65538}, {false}},
    {65537, {65536, 0}, {true, true}},
    {65537, {65536, 1}, {true, false}},
    {kMiB, {kMiB}, {true}},
    {kMiB, {kMiB + 1}, {false}},
    {kMiB, {65535, 65536, kMiB - 65535 - 65536 - 2}, {true, true, true}},
    {kMiB, {65535, 65536, kMiB - 65535 - 65536 - 1}, {true, true, false}},
};

TEST_F(BadInput, CapacitiesAndValuesAtTheLimit) {
    for (const CapacityCase& c : kCapacities) {
        std::string sql = "SELECT ";
        std::string expected;
        std::size_t count = 0;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            // Each value distinct, so that a value in the wrong place shows.
            const std::string value = Letters(c.lengths[i] + i).substr(i);
            sql += (i == 0 ? "" : ", ") + Literal(value);
            if (c.written[i]) {
                expected += value;
                count += value.size();
            }
            if (i + 1 < c.lengths.size() && count < c.capacity) {
                expected += kSep;
                ++count;
            }
        }
        SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", " +
                     std::to_string(c.lengths.size()) + " value(s), first " +
                     std::to_string(c.lengths[0]) + " bytes");
        Exec(sql);
        const std::size_t before = LogText().size();
        const std::string text = Fetch(c.capacity);
        EXPECT_EQ(text.size(), expected.size());
        EXPECT_TRUE(text == expected);
        const std::string line = "o Sent response (" + std::to_string(count) + " bytes): ";
        EXPECT_EQ(LastLines(before).substr(0, line.size()), line);
        // The row is consumed whatever fitted.
        EXPECT_EQ(Fetch(c.capacity + 1), "");
    }
}

TEST_F(BadInput, RowOf1600Columns) {
    std::string sql = "SELECT ";
    std::string row;
    for (int k = 1; k <= 1600; ++k) {
        sql += (k == 1 ? "" : ", ") + Literal(std::to_string(k));
        row += (k == 1 ? "" : std::string(kSep)) + std::to_string(k);
    }
    Exec(sql);
    EXPECT_TRUE(Fetch(row.size()) == row);
    // One byte short: the last value is left out, the separator before it
    // stays.
    Exec(sql);
    EXPECT_TRUE(Fetch(row.size() - 1) == row.substr(0, row.size() - 4));
    // Room for the first five values and their separators: the rest of the
    // row adds nothing.
    Exec(sql);
    EXPECT_EQ(Fetch(10),
              "1\xAC"
              "2\xAC"
              "3\xAC"
              "4\xAC"
              "5\xAC");
    Exec(sql);
    EXPECT_EQ(Fetch(0), "");
    EXPECT_EQ(Fetch(100), "");
}

// Only MariaDB returns a result wider than ODBC's 16-bit column count
// (SQLite stops at 2,000 columns, PostgreSQL at 1,664). Its driver, 3.1.15,
// reports 32,768 columns and more as 0 columns: the EXEC fails with an
// error line that gives the driver's count, where the rows would otherwise
// have been taken for no result at all; then the next statement runs as
// usual.
TEST_F(BadInput, ResultWiderThanTheColumnCount) {
    if (support::CurrentBackend() != support::Backend::kMariadb) {
        GTEST_SKIP() << "only MariaDB returns more than 32,767 columns";
    }
#if defined(RUNNING_ON_VALGRIND)
    // Each of these statements takes the driver minutes under valgrind; the
    // plugin's side of a count it cannot read runs there on the fake
    // (ScriptedLink.ColumnCountOutOfRangeFailsTheStatement).
    if (RUNNING_ON_VALGRIND != 0) {
        GTEST_SKIP() << "results of 32,767 columns and more take the driver minutes under valgrind";
    }
#endif
    const auto ones = [](int columns) {
        std::string sql = "SELECT 1";
        for (int k = 2; k <= columns; ++k) {
            sql += ",1";
        }
        return sql;
    };
    // 32,767 columns are a result like any other. (Its row is not fetched
    // here: each column past the 4,096 whose types are kept is read into the
    // whole 65,536-byte buffer, which the driver fills, some seconds in all
    // and too long under valgrind.)
    const std::size_t widest = LogText().size();
    Exec(ones(32767));
    EXPECT_EQ(LastLines(widest).find("! SQL Error"), std::string::npos);
    for (const int columns : {32768, 40000}) {
        SCOPED_TRACE(columns);
        const std::size_t before = LogText().size();
        Exec(ones(columns));
        EXPECT_EQ(Fetch(70000), "");
        const std::string lines = LastLines(before);
        EXPECT_NE(lines.find("\r\n! SQL Error: The result has more columns than the 32767 "
                             "that can be read (the driver's column count: 0)\r\n"
                             "o Empty set\r\n"),
                  std::string::npos)
            << lines.substr(lines.size() > 300 ? lines.size() - 300 : 0);
        Exec("SELECT 'after'");
        EXPECT_EQ(Fetch(10), "after");
    }
}

}  // namespace
}  // namespace faults
