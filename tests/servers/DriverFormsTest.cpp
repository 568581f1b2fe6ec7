// What each driver makes of values in the row text: the character form of
// numbers, booleans and binary values, bytes of the host's code page, the
// separator byte and NUL inside a value. The plugin passes on whatever the
// driver hands it; these cases pin down what that is, driver by driver, so
// that a driver or data source change that alters what the host receives
// shows here.
#include <gtest/gtest.h>

#include <string>

#include "DataSource.h"
#include "Session.h"

namespace {

using support::Backend;

struct FormCase {
    const char* what;
    Backend backend;
    const char* sql;
    std::string text;  // as the host reads it
    int count;         // as the log reports it
};

std::string Row(std::initializer_list<const char*> values) {
    std::string row;
    bool first = true;
    for (const char* value : values) {
        if (!first) {
            row += '\xAC';
        }
        row += value;
        first = false;
    }
    return row;
}

const FormCase kForms[] = {
    {"numbers", Backend::kSqlite, "SELECT 2.5, -3, 1.0, 12345678901234, 0.1, 1e20",
     Row({"2.5", "-3", "1.0", "12345678901234", "0.1", "1.0e+20"}), 37},
    {"numbers", Backend::kPostgres,
     "SELECT 2.5, -3, 1.0, 12345678901234, CAST(0.1 AS DOUBLE PRECISION), "
     "CAST(1e20 AS DOUBLE PRECISION)",
     Row({"2.5", "-3", "1.0", "12345678901234", "0.1", "1e+20"}), 35},
    {"numbers", Backend::kMariadb, "SELECT 2.5, -3, 1.0, 12345678901234, CAST(0.1 AS DOUBLE), 1e20",
     Row({"2.5", "-3", "1.0", "12345678901234", "0.1", "1e20"}), 34},
    {"decimal", Backend::kPostgres, "SELECT CAST(1.50 AS NUMERIC(10,2)), CAST(2.5 AS REAL)",
     Row({"1.50", "2.5"}), 8},
    {"decimal", Backend::kMariadb, "SELECT CAST(1.50 AS DECIMAL(10,2)), CAST(2.5 AS FLOAT)",
     Row({"1.50", "2.5"}), 8},
    // psqlODBC's BoolsAsChar default: booleans come as 1 and 0, like the
    // other two drivers' integers.
    {"booleans", Backend::kSqlite, "SELECT 1 = 1, 1 = 0", Row({"1", "0"}), 3},
    {"booleans", Backend::kPostgres, "SELECT true, false", Row({"1", "0"}), 3},
    {"booleans", Backend::kMariadb, "SELECT true, false", Row({"1", "0"}), 3},
    // Binary: SQLite's driver writes a blob literal, psqlODBC hex digits.
    // MariaDB's driver would hand over the bytes themselves (a NUL ending the
    // text, a 0xAC byte taken for the separator); the plugin writes their hex
    // digits, in psqlODBC's lower case.
    {"binary", Backend::kSqlite, "SELECT x'41ac42'", "X'41AC42'", 9},
    {"binary", Backend::kPostgres, "SELECT CAST('\\x41ac42' AS bytea)", "41ac42", 6},
    {"binary", Backend::kMariadb, "SELECT X'41ac42'", "41ac42", 6},
    {"binary with NUL, 0xAC and 0xFF", Backend::kSqlite, "SELECT x'00ac41ff', 'z'",
     "X'00AC41FF'\xAC"
     "z",
     13},
    {"binary with NUL, 0xAC and 0xFF", Backend::kPostgres,
     "SELECT CAST('\\x00ac41ff' AS bytea), 'z'",
     "00ac41ff\xAC"
     "z",
     10},
    {"binary with NUL, 0xAC and 0xFF", Backend::kMariadb, "SELECT X'00ac41ff', 'z'",
     "00ac41ff\xAC"
     "z",
     10},
    {"binary with NUL", Backend::kMariadb, "SELECT X'610062', 'z'",
     "610062\xAC"
     "z",
     8},
    {"binary with NUL", Backend::kPostgres, "SELECT CAST('\\x410042' AS bytea), 'z'",
     "410042\xAC"
     "z",
     8},
    {"empty binary", Backend::kPostgres, "SELECT CAST('' AS bytea), 'z'", "\xACz", 2},
    {"empty binary", Backend::kMariadb, "SELECT X'', 'z'", "\xACz", 2},
    // MariaDB keeps a NUL inside text (PostgreSQL does not store one).
    {"text with NUL", Backend::kMariadb, "SELECT CONCAT('a', CHAR(0 USING latin1), 'b'), 'z'",
     "a\xAC"
     "z",
     5},
    // The separator byte and the rest of the host's code page, made on the
    // server: with a LATIN1 client side they arrive as single bytes.
    {"code page", Backend::kPostgres, "SELECT 'a' || chr(172) || 'b', chr(233) || chr(255)",
     "a\xAC"
     "b\xAC\xE9\xFF",
     6},
    {"code page", Backend::kMariadb,
     "SELECT CONCAT('a', CHAR(172 USING latin1), 'b'), CHAR(233, 255 USING latin1)",
     "a\xAC"
     "b\xAC\xE9\xFF",
     6},
    // Fixed-width text: PostgreSQL pads it, MariaDB strips the padding.
    {"char(5)", Backend::kPostgres, "SELECT CAST('abc' AS CHAR(5))", "abc  ", 5},
    {"char(5)", Backend::kMariadb, "SELECT CAST('abc' AS CHAR(5))", "abc", 3},
    {"date and time", Backend::kPostgres,
     "SELECT DATE '2024-02-29', TIMESTAMP '2024-02-29 13:14:15.5'",
     Row({"2024-02-29", "2024-02-29 13:14:15.5"}), 32},
    {"date and time", Backend::kMariadb,
     "SELECT DATE '2024-02-29', TIMESTAMP '2024-02-29 13:14:15.5'",
     Row({"2024-02-29", "2024-02-29 13:14:15.5"}), 32},
    {"nulls", Backend::kSqlite, "SELECT NULL, 1, NULL", Row({"", "1", ""}), 3},
    {"nulls", Backend::kPostgres, "SELECT NULL, 1, NULL", Row({"", "1", ""}), 3},
    {"nulls", Backend::kMariadb, "SELECT NULL, 1, NULL", Row({"", "1", ""}), 3},
};

class DriverForms : public faults::Session {};

TEST_F(DriverForms, ValuesReachTheHostInTheDriversForm) {
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    const Backend backend = support::CurrentBackend();
    for (const FormCase& c : kForms) {
        if (c.backend != backend) {
            continue;
        }
        SCOPED_TRACE(c.what);
        Exec(c.sql);
        const std::size_t before = LogText().size();
        EXPECT_EQ(Fetch(100), c.text);
        EXPECT_EQ(LogText().substr(before),
                  "o Sent response (" + std::to_string(c.count) + " bytes): " + c.text + "\r\n");
    }
}

// Flags in each backend's bit type: true, false and NULL as "1", "0" and
// nothing, in the column alone and between others, bound or read. MariaDB
// Connector/ODBC hands BIT(1) over as the raw byte (0x01, or a NUL that
// passed a false flag off as NULL); the plugin reads it as SQL_C_BIT. A
// wider bit string comes whole in a form of the driver's or, on MariaDB,
// as the hex digits of its bytes.
TEST_F(DriverForms, BitsAreZeroAndOne) {
    const Backend backend = support::CurrentBackend();
    std::string flag = "BIT";
    std::string wide = "BIT(12)";
    std::string one = "1", zero = "0", wideValue = "'101000000101'";
    std::string wideText = "101000000101";
    if (backend == Backend::kPostgres) {
        flag = "BOOLEAN";
        one = "true";
        zero = "false";
        wideValue = "B'101000000101'";
    } else if (backend == Backend::kMariadb) {
        flag = "BIT(1)";
        one = "b'1'";
        zero = "b'0'";
        wideValue = "b'101000000101'";
        wideText = "0a05";
    } else {
        wideValue = "'101000000101'";
    }
    support::Sql("DROP TABLE IF EXISTS orvi_bits");
    support::Sql("CREATE TABLE orvi_bits (id INTEGER, b " + flag + ", w " + wide + ")");
    support::Sql("INSERT INTO orvi_bits VALUES (1, " + one + ", " + wideValue + ")");
    support::Sql("INSERT INTO orvi_bits VALUES (2, " + zero + ", NULL)");
    support::Sql("INSERT INTO orvi_bits VALUES (3, NULL, NULL)");
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    const struct {
        const char* sql;
        std::string rows[3];
    } cases[] = {
        {"SELECT b FROM orvi_bits ORDER BY id", {"1", "0", ""}},
        {"SELECT id, b, w, id FROM orvi_bits ORDER BY id",
         {"1\xAC"
          "1\xAC" +
              wideText +
              "\xAC"
              "1",
          "2\xAC"
          "0\xAC\xAC"
          "2",
          "3\xAC\xAC\xAC"
          "3"}},
        {"SELECT w, b FROM orvi_bits ORDER BY id",
         {wideText + "\xAC"
                     "1",
          "\xAC"
          "0",
          "\xAC"}},
        // Flags an expression yields, of the flag's own type: MariaDB's
        // server sends these as the characters "0" and "1", not as the
        // column's bytes, and its driver hands the character over as the
        // SQL_C_BIT flag, so a false one was written as "1".
        {"SELECT COALESCE(b, b), CASE WHEN id > 0 THEN b END, id FROM orvi_bits ORDER BY id",
         {"1\xAC"
          "1\xAC"
          "1",
          "0\xAC"
          "0\xAC"
          "2",
          "\xAC\xAC"
          "3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        Exec(c.sql);
        for (const std::string& row : c.rows) {
            const std::size_t before = LogText().size();
            EXPECT_EQ(Fetch(100), row);
            EXPECT_EQ(LogText().substr(before), "o Sent response (" + std::to_string(row.size()) +
                                                    " bytes): " + row + "\r\n");
        }
        // Where the capacity leaves no room for the flag, it is left out.
        Exec(c.sql);
        EXPECT_EQ(Fetch(0), "");
    }
    EXPECT_EQ(LogText().find("! SQL Error"), std::string::npos);
}

// A binary value longer than the plugin's 64 KiB column buffer, in the
// driver's form or as hex digits, whole when the capacity holds all of it and
// left out when it is one byte short (its separator still written).
TEST_F(DriverForms, LongBinaryValuesComeWholeOrNotAtAll) {
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    const Backend backend = support::CurrentBackend();
    for (const std::size_t bytes : {std::size_t{65536}, std::size_t{70000}}) {
        SCOPED_TRACE(bytes);
        std::string lower;
        for (std::size_t i = 0; i < bytes; ++i) {
            lower += "00ac41ff"[2 * (i % 4)];
            lower += "00ac41ff"[2 * (i % 4) + 1];
        }
        std::string sql;
        std::string text;
        const std::string repeats = std::to_string(bytes / 4);
        if (backend == Backend::kSqlite) {
            sql = "SELECT x'" + lower + "', 'z'";
            std::string upper = lower;
            for (char& c : upper) {
                c = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
            }
            text = "X'" + upper + "'";
        } else if (backend == Backend::kPostgres) {
            sql = "SELECT decode(repeat('00ac41ff', " + repeats + "), 'hex'), 'z'";
            text = lower;
        } else {
            sql = "SELECT UNHEX(REPEAT('00ac41ff', " + repeats + ")), 'z'";
            text = lower;
        }
        Exec(sql);
        EXPECT_TRUE(Fetch(text.size() + 2) == text + "\xACz");
        const std::string line = LogLines().back();
        EXPECT_EQ(line.substr(0, line.find(')') + 1),
                  "o Sent response (" + std::to_string(text.size() + 2) + " bytes)");
        Exec(sql);
        EXPECT_EQ(Fetch(text.size() - 1), "\xACz");
    }
    EXPECT_EQ(LogText().find("! SQL Error"), std::string::npos);
}

// After a statement without a result set there is no row to give: asked for
// one, psqlODBC answers SQL_NO_DATA and the SQLite and MariaDB drivers an
// error (SQLSTATE 24000), so the plugin, which knows from EXEC that there are
// no columns, does not ask, and no error line is written. A notice
// (psqlODBC: dropping a table that is not there) does not fail the statement.
TEST_F(DriverForms, StatementsWithoutRowsAndNotices) {
    ASSERT_EQ(plugin->Start(directory.c_str()), 1) << LogText();
    Exec("DROP TABLE IF EXISTS orvi_not_there");
    EXPECT_EQ(Fetch(100), "");
    Exec("CREATE TABLE orvi_forms (v INTEGER)");
    EXPECT_EQ(Fetch(100), "");
    Exec("INSERT INTO orvi_forms VALUES (7)");
    EXPECT_EQ(Fetch(100), "");
    Exec("UPDATE orvi_forms SET v = 8 WHERE v = 0");
    EXPECT_EQ(Fetch(100), "");
    Exec("SELECT v FROM orvi_forms");
    EXPECT_EQ(Fetch(100), "7");
    Exec("DROP TABLE orvi_forms");
    EXPECT_EQ(LogText().find("! SQL Error"), std::string::npos) << LogText();
}

}  // namespace
