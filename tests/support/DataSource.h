// The data source "vuk" for tests on the real ODBC stack: a project-local
// odbcinst.ini and odbc.ini in a temporary directory, picked up by unixODBC
// through ODBCSYSINI and ODBCINI. Nothing under /etc is read or changed.
//
// The driver behind "vuk" is chosen by ORVI_TEST_BACKEND: sqlite (the
// default, a database file in the configuration directory), postgres
// (psqlODBC) or mariadb (MariaDB Connector/ODBC). The two servers are reached
// on ORVI_TEST_HOST (default 127.0.0.1) at ORVI_TEST_PORT, or at the port
// that tests/servers/server.sh wrote into ORVI_TEST_SERVER_DIR; the role and
// the database are ORVI_TEST_USER and ORVI_TEST_DATABASE (both "vuk" by
// default). Without ORVI_TEST_HOST, a replicated set-up of tests/cluster
// lists the addresses of all its nodes, from the file "hosts" that its script
// wrote into ORVI_TEST_SERVER_DIR. The data source names them itself: the
// plugin passes no user name or password. ORVI_TEST_SHARED_DATABASE=1 makes
// "vuk" the server's database itself instead of a new database for the
// process, and ORVI_TEST_DSN_SETTINGS adds a line of its own to the data
// source.
#ifndef ORVI_TESTS_SUPPORT_DATASOURCE_H
#define ORVI_TESTS_SUPPORT_DATASOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Text.h"

namespace support {

enum class Backend { kSqlite, kPostgres, kMariadb };

// The backend named by ORVI_TEST_BACKEND; fails the run on an unknown name.
Backend CurrentBackend();
const char* BackendName(Backend backend);

// Writes the configuration and sets the environment; must run before the
// first ODBC call of the process (the driver manager caches what it read).
// With configured false, odbc.ini exists but defines no "vuk".
void SetUpDataSource(bool configured);

// The lines of "vuk" in odbc.ini, one "Key=value" a line, on a server
// backend; empty on SQLite.
const std::string& VukSettings();

// The directory holding the configuration (and, for SQLite, the database
// file).
const std::string& ConfigDirectory();

// A new empty directory under the system's temporary directory.
std::string MakeTempDirectory(const char* prefix);

// Removes a directory made by MakeTempDirectory, with all it holds.
void RemoveTree(const std::string& path);

// The whole file, bytes unchanged; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Runs statements on "vuk" through a connection of its own, for setting up
// tables without going through the plugin or its log. Fails the current test
// when a statement fails.
void Sql(const std::string& statement);

// The driver's first diagnostic message for a statement that fails, run the
// same way; empty when it ran.
std::string FailureOf(const std::string& statement);

// One column value of a row as a single SQLGetData call into a 65,536-byte
// buffer gives it: the text up to the first NUL, and the length the driver
// reported (SQL_NULL_DATA for a NULL): the row rules' value.
using FullSizeValue = RuleValue;

// The first row of a query, each value read as above, on a connection of its
// own that is made the way the plugin makes one (no ODBC version set, so the
// driver converts values for the same kind of application). Fails the
// current test when the query does not give a row.
std::vector<FullSizeValue> FullSizeRow(const std::string& query);
// The same for every row of a query, at most most of them, read by a plain
// loop of SQLFetch and SQLGetData. With failed, a query or fetch that fails
// sets *failed and ends the rows instead of failing the current test.
std::vector<std::vector<FullSizeValue>> FullSizeRows(const std::string& query,
                                                     std::size_t most = SIZE_MAX,
                                                     bool* failed = nullptr);

// A query of rows n = 1 .. rows, each row n and then pad, on the current
// backend. MariaDB ends a recursive query after max_recursive_iterations
// (1,000 by default) with only a warning, which its driver drops, so there
// the rows come from its sequence engine.
std::string NumberedRows(int rows, const std::string& pad);

}  // namespace support

#endif
