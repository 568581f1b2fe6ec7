// The data source "vuk" for tests on the real ODBC stack: a project-local
// odbcinst.ini and odbc.ini in a temporary directory, picked up by unixODBC
// through ODBCSYSINI and ODBCINI. Nothing under /etc is read or changed.
#ifndef ORVI_TESTS_SUPPORT_DATASOURCE_H
#define ORVI_TESTS_SUPPORT_DATASOURCE_H

#include <string>

namespace support {

// Writes the configuration and sets the environment; must run before the
// first ODBC call of the process (the driver manager caches what it read).
// With configured false, odbc.ini exists but defines no "vuk".
void SetUpDataSource(bool configured);

// The directory holding the configuration and the SQLite database file.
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

}  // namespace support

#endif
