// Row bytes that only SQLite lets a statement make directly: raw bytes of the
// host's code page and embedded NULs, through CAST(x'..' AS TEXT).
#include <gtest/gtest.h>

#include <string>

#include "PluginFixture.h"

namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (char byte : bytes) {
        const unsigned c = static_cast<unsigned char>(byte);
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string Raw(const std::string& bytes) {
    return "CAST(x'" + Hex(bytes) + "' AS TEXT)";
}

using SqliteBytes = PluginTest;

TEST_F(SqliteBytes, SeparatorByteInsideAValueIsWrittenUnchanged) {
    StartPlugin();
    Exec("SELECT " +
         Raw("a\xAC"
             "b") +
         ", " + Raw("\xAC") + ", char(172)");
    // char(172) is the UTF-8 form of U+00AC: two bytes, not the separator.
    const std::string row = std::string(
                                "a\xAC"
                                "b") +
                            kSep + "\xAC" + kSep + "\xC2\xAC";
    EXPECT_EQ(Fetch(20), row);
    EXPECT_EQ(LogLines().back(), Response(8, row));
}

TEST_F(SqliteBytes, BytesOfTheHostsCodePagePassUnconverted) {
    const std::string bytes = "\x80\x9F\xA0\xE9\xFF\x01";
    StartPlugin();
    Exec("SELECT " + Raw(bytes));
    EXPECT_EQ(Fetch(20), bytes);
}

// SQLite's driver reports the length of a text up to its first NUL, so the
// value ends there, in the text and in the byte count alike; the next column
// still follows its separator.
TEST_F(SqliteBytes, EmbeddedNulEndsTheValue) {
    StartPlugin();
    Exec("SELECT " + Raw(std::string("a\0b", 3)) + ", 'z'");
    EXPECT_EQ(Fetch(10), std::string("a") + kSep + "z");
    EXPECT_EQ(LogLines().back(), Response(3, std::string("a") + kSep + "z"));
}

TEST_F(SqliteBytes, EmbeddedNulInALongValue) {
    std::string value = Pattern(70000);
    value[66000] = '\0';
    StartPlugin();
    Exec("SELECT " + Raw(value) + ", 'z'");
    const std::string got = Fetch(66002);
    EXPECT_TRUE(got == value.substr(0, 66000) + kSep + "z");
    EXPECT_EQ(LogLines().back().substr(0, 29), "o Sent response (66002 bytes)");
}

TEST_F(SqliteBytes, PercentSignsReachDatabaseAndHostUnchanged) {
    StartPlugin();
    Exec("SELECT length('%%d'), '%s%n'");
    EXPECT_EQ(Fetch(20), std::string("3") + kSep + "%s%n");
    EXPECT_EQ(LogLines().back(), Response(6, std::string("3") + kSep + "~s~n"));
}

}  // namespace

// The test data source, like the one the README recommends, leaves the
// driver's StepAPI off: with StepAPI=1 the driver takes these statements for
// queries and never runs them, and the rows are silently not written.
TEST_F(SqliteBytes, DataChangingStatementsThatBeginWithWithRun) {
    support::Sql("DROP TABLE IF EXISTS with_target");
    support::Sql("CREATE TABLE with_target (x INTEGER)");
    StartPlugin();
    Exec("WITH v(a) AS (SELECT 1 UNION ALL SELECT 2) INSERT INTO with_target SELECT a FROM v");
    Exec("WITH v(a) AS (SELECT 1) UPDATE with_target SET x = 10 WHERE x IN (SELECT a FROM v)");
    Exec("WITH v(a) AS (SELECT 2) DELETE FROM with_target WHERE x IN (SELECT a FROM v)");
    Exec("SELECT group_concat(x) FROM with_target");
    EXPECT_EQ(Fetch(20), "10");
    EXPECT_EQ(LogText().find("! "), std::string::npos) << LogText();
}
