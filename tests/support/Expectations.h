// What the suites on the real ODBC stack expect from the driver behind "vuk"
// where drivers differ: diagnostic texts, the character form of numbers and
// the column type that holds long text. These are the SQLite driver's
// (libsqliteodbc) values under unixODBC.
#ifndef ORVI_TESTS_SUPPORT_EXPECTATIONS_H
#define ORVI_TESTS_SUPPORT_EXPECTATIONS_H

namespace expect {

// The driver manager's message when "vuk" is not configured.
inline const char kNoDataSourceMessage[] =
    "[unixODBC][Driver Manager]Data source name not found and no default driver specified";

// A statement naming a table that does not exist, and the driver's message.
inline const char kMissingTableSql[] = "SELECT * FROM orvi_no_such_table";
inline const char kMissingTableMessage[] = "[SQLite]no such table: orvi_no_such_table (1)";

// A statement that is not SQL, and the driver's message.
inline const char kSyntaxErrorSql[] = "SELEC 1";
inline const char kSyntaxErrorMessage[] = "[SQLite]near \"SELEC\": syntax error (1)";

// SELECT 2.5 and SELECT -3 in the driver's character form.
inline const char kTwoAndAHalf[] = "2.5";
inline const char kMinusThree[] = "-3";

// A column type that holds text of several hundred kilobytes.
inline const char kLongTextType[] = "TEXT";

}  // namespace expect

#endif
