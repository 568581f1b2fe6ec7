// What the suites on the real ODBC stack expect from the driver behind "vuk"
// where drivers differ: diagnostic texts, the statement that names a missing
// table, and the column type that holds long text. The character form of
// numbers, booleans and binary values, driver by driver, is pinned down in
// tests/servers/DriverFormsTest.cpp.
#ifndef ORVI_TESTS_SUPPORT_EXPECTATIONS_H
#define ORVI_TESTS_SUPPORT_EXPECTATIONS_H

#include <string>

namespace expect {

// The driver manager's message when "vuk" is not configured.
inline const char kNoDataSourceMessage[] =
    "[unixODBC][Driver Manager]Data source name not found and no default driver specified";

// A statement that is not SQL.
inline const char kSyntaxErrorSql[] = "SELEC 1";

// SELECT 2.5 and SELECT -3 in the driver's character form: the same for the
// SQLite driver, psqlODBC and MariaDB's.
inline const char kTwoAndAHalf[] = "2.5";
inline const char kMinusThree[] = "-3";

// A statement naming a table that does not exist. (MariaDB names the
// database in its message, so there the statement names a fixed one.)
const char* MissingTableSql();
// The driver's message for it, and for kSyntaxErrorSql. psqlODBC's messages
// run over two lines.
std::string MissingTableMessage();
std::string SyntaxErrorMessage();
// The driver's message for an INSERT of a key that table's primary key
// already holds: the key is 1, the table's primary key the first column.
std::string DuplicateKeyMessage(const std::string& table);

// A column type that holds text of several hundred kilobytes.
const char* LongTextType();

}  // namespace expect

#endif
