/*
 * Gives the tests an ODBC configuration for the backend chosen in the environment, and connections
 * apart from the plugin's for preparing and checking data. SetUpDataSource writes the driver and
 * data source files into a fresh directory and points the driver manager at them, so it has to run
 * before anything connects to "vuk". The statement helpers then open that name with handles of
 * their own and release them before returning. Failures become failures of the current test or go
 * back to a caller that asks for them, while unusable backend settings end the process with status
 * 2.
 */
#include "DataSource.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace support {
namespace {

// Both strings are filled by SetUpDataSource and empty before it; vukSettings stays empty on
// SQLite, which has no server settings.
std::string configDirectory;
std::string vukSettings;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A variable that is set but empty counts as unset, so the fallback applies to it too.
std::string Setting(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The server's port: ORVI_TEST_PORT, else what the server script chose.
std::string ServerPort(Backend backend) {
    std::string port = Setting("ORVI_TEST_PORT", "");
    if (port.empty()) {
        const std::string directory = Setting("ORVI_TEST_SERVER_DIR", "");
        std::ifstream in(directory + "/port");
        in >> port;
        // Extraction stops at white space, so a newline after the number does no harm; a file that
        // is absent or empty leaves port empty and ends the run here.
        if (port.empty()) {
            fprintf(stderr, "ORVI_TEST_BACKEND=%s needs ORVI_TEST_PORT or ORVI_TEST_SERVER_DIR\n",
                    BackendName(backend));
            exit(2);
        }
    }
    return port;
}

// The server's address: ORVI_TEST_HOST, else the addresses the cluster script
// wrote (a replicated set-up lists every node), else 127.0.0.1.
std::string ServerHost() {
    std::string host = Setting("ORVI_TEST_HOST", "");
    if (host.empty()) {
        // One word is read, so a list of nodes has to be written without spaces. Without the file
        // host stays empty and the loopback address is used.
        std::ifstream in(Setting("ORVI_TEST_SERVER_DIR", "") + "/hosts");
        in >> host;
    }
    return host.empty() ? "127.0.0.1" : host;
}

// The lines of one data source on a server. The host's text is 8-bit
// (Windows-1252 or ISO 8859-1), so the client side of both drivers is set to
// LATIN1, which takes every byte value unchanged. psqlODBC reads a result in
// parts as it is fetched instead of holding it whole in memory first.
// MariaDB Connector/ODBC 3.1.15 takes no notice of NO_CACHE=1 and reads every
// result whole in SQLExecDirect; the setting stays so that a driver that does
// read as it fetches shows up in the fault suite (ServerStop).
std::string ServerSettings(Backend backend, const std::string& database) {
    const std::string host = ServerHost();
    const std::string port = ServerPort(backend);
    const std::string user = Setting("ORVI_TEST_USER", "vuk");
    const std::string more = Setting("ORVI_TEST_DSN_SETTINGS", "");
    // The caller's settings get a closing newline like the lines before them; when there are none,
    // no blank line is added.
    const std::string extra = more.empty() ? more : more + "\n";
    if (backend == Backend::kPostgres) {
        // A UseDeclareFetch of the caller's replaces the default one.
        const std::string declareFetch =
            more.find("UseDeclareFetch=") == std::string::npos ? "UseDeclareFetch=1\n" : "";
        return "Driver=PostgreSQL\nServername=" + host + "\nPort=" + port +
               "\nDatabase=" + database + "\nUsername=" + user +
               "\nConnSettings=SET client_encoding TO 'LATIN1'\n" + declareFetch + "Fetch=100\n" +
               extra;
    }
    return "Driver=MariaDB\nSERVER=" + host + "\nPORT=" + port + "\nDATABASE=" + database +
           "\nUSER=" + user + "\nCHARSET=latin1\nNO_CACHE=1\n" + extra;
}

// Runs one statement on a data source through a connection of its own. A
// failure fails the current test, unless the caller takes the diagnostic
// message in *failure.
bool RunOn(const char* dataSource, const std::string& statement, std::string* failure = nullptr) {
    bool ran = false;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // The version has to be declared before the connection handle is allocated, or the driver
    // manager refuses that allocation with a sequence error.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dataSource)),
                              SQL_NTS, nullptr, 0, nullptr, 0);
    // A failed connection fails the test even when the caller passed failure, which receives
    // statement diagnostics alone.
    if (!SQL_SUCCEEDED(rc)) {
        ADD_FAILURE() << "support::Sql could not connect to " << dataSource;
    } else {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement.c_str())),
                           SQL_NTS);
        // SQL_NO_DATA is how ODBC 3 reports an UPDATE or DELETE that matched no row, so it counts
        // as having run.
        ran = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
        if (!ran) {
            SQLCHAR state[6] = {0};
            SQLCHAR message[1024] = {0};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            // The diagnostic belongs to the statement handle, so it is read before that handle is
            // freed. The first record is taken, cut to 1023 bytes if longer.
            SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message,
                          &length);
            if (failure != nullptr) {
                *failure = reinterpret_cast<const char*>(message);
            } else {
                ADD_FAILURE() << "support::Sql failed: " << statement.substr(0, 200) << ": "
                              << message;
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        // A connection handle cannot be freed while still connected. Autocommit is ODBC's default
        // and is left on, so the statement's effect outlasts this connection.
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return ran;
}

}  // namespace

std::string MakeTempDirectory(const char* prefix) {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp overwrites the six X's in place, so pattern holds the real name afterwards. On
    // failure the caller gets an empty string, which RemoveTree ignores.
    if (mkdtemp(&pattern[0]) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        return std::string();
    }
    return pattern;
}

Backend CurrentBackend() {
    const char* name = getenv("ORVI_TEST_BACKEND");
    if (name == nullptr || *name == '\0' || strcmp(name, "sqlite") == 0) {
        return Backend::kSqlite;
    }
    if (strcmp(name, "postgres") == 0) {
        return Backend::kPostgres;
    }
    if (strcmp(name, "mariadb") == 0) {
        return Backend::kMariadb;
    }
    // A misspelt name stops the run instead of falling back to SQLite and testing the wrong
    // backend.
    fprintf(stderr, "ORVI_TEST_BACKEND=%s: expected sqlite, postgres or mariadb\n", name);
    exit(2);
}

const char* BackendName(Backend backend) {
    switch (backend) {
        case Backend::kPostgres:
            return "postgres";
        case Backend::kMariadb:
            return "mariadb";
        case Backend::kSqlite:
            break;
    }
    return "sqlite";
}

// With configured false the drivers are still registered but odbc.ini is left empty, so the name
// "vuk" is not defined there, and no database is created.
void SetUpDataSource(bool configured) {
    configDirectory = MakeTempDirectory("orvi-dsn-");
    const Backend backend = CurrentBackend();
    std::string drivers;
    std::string dsn;
    if (backend == Backend::kSqlite) {
        // The driver path macro must expand to a string literal, as it is joined to its neighbours
        // at compile time.
        drivers = "[SQLite3]\nDescription=SQLite3 ODBC driver\nDriver=" ORVI_SQLITE_DRIVER "\n";
        // No StepAPI=1: with it the driver takes a data-changing statement
        // that begins with WITH for a query and never runs it.
        dsn = "[vuk]\nDriver=SQLite3\nDatabase=" + configDirectory + "/vuk.db\nTimeout=2000\n";
        const std::string more = Setting("ORVI_TEST_DSN_SETTINGS", "");
        if (!more.empty()) {
            dsn += more + "\n";
        }
    } else {
        // Test processes may share one server: each gets a database of its
        // own, made through the data source "vuk-admin" on the server's own
        // database. ORVI_TEST_SHARED_DATABASE=1 uses the server's database
        // as it is, and makes no connection here.
        const std::string shared = Setting("ORVI_TEST_DATABASE", "vuk");
        const bool own = Setting("ORVI_TEST_SHARED_DATABASE", "0") != "1";
        // Process 4242 at time 1700012345 gets vuk_4242_12345; the time part tells apart runs that
        // reuse a process id. The name goes unquoted into CREATE DATABASE, so the base name must
        // be a plain identifier.
        const std::string database = own ? shared + "_" + std::to_string(getpid()) + "_" +
                                               std::to_string(time(nullptr) % 100000)
                                         : shared;
        vukSettings = ServerSettings(backend, database);
        std::string section = "[vuk]\n" + vukSettings;
        // The database of "vuk" does not exist yet, so the statement creating it needs a
        // connection to one that does.
        dsn = section + "\n[vuk-admin]\n" +
              ServerSettings(backend, Setting("ORVI_TEST_DATABASE", "vuk"));
        drivers = backend == Backend::kPostgres ? "[PostgreSQL]\nDriver=" ORVI_PSQLODBC_DRIVER "\n"
                                                : "[MariaDB]\nDriver=" ORVI_MARIADB_DRIVER "\n";
        // Files and variables must be in place before RunOn, because the driver manager looks up
        // "vuk-admin" through them.
        if (configured && own) {
            WriteText(configDirectory + "/odbcinst.ini", drivers);
            WriteText(configDirectory + "/odbc.ini", dsn);
            setenv("ODBCSYSINI", configDirectory.c_str(), 1);
            setenv("ODBCINI", (configDirectory + "/odbc.ini").c_str(), 1);
            if (!RunOn("vuk-admin", "CREATE DATABASE " + database)) {
                fprintf(stderr, "could not create database %s on the %s server\n", database.c_str(),
                        BackendName(backend));
                exit(2);
            }
            return;
        }
    }
    // Reached for SQLite, for a shared database and for an unconfigured data source; the branch
    // above has already written its files.
    WriteText(configDirectory + "/odbcinst.ini", drivers);
    WriteText(configDirectory + "/odbc.ini", configured ? dsn : std::string());
    // The last argument replaces inherited values, so the user's own ODBC configuration is not
    // picked up. ODBCSYSINI names a directory, ODBCINI the file itself.
    setenv("ODBCSYSINI", configDirectory.c_str(), 1);
    setenv("ODBCINI", (configDirectory + "/odbc.ini").c_str(), 1);
}

const std::string& VukSettings() {
    return vukSettings;
}

const std::string& ConfigDirectory() {
    return configDirectory;
}

void RemoveTree(const std::string& path) {
    if (!path.empty()) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during clean-up.
        std::filesystem::remove_all(path, ignored);
    }
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps every byte as written. A file that cannot be opened reads as an empty
    // string, so FileExists is needed to tell it from an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void Sql(const std::string& statement) {
    // The result can be dropped because RunOn has already recorded any failure in the current
    // test.
    RunOn("vuk", statement);
}

std::vector<FullSizeValue> FullSizeRow(const std::string& query) {
    // No failed flag is passed, so a query that cannot run is reported by FullSizeRows and then
    // again here as a missing row.
    std::vector<std::vector<FullSizeValue>> rows = FullSizeRows(query, 1);
    if (rows.empty()) {
        ADD_FAILURE() << "support::FullSizeRow: no row from " << query;
        return {};
    }
    return rows.front();
}

// Sets *failed to true on an error but does not clear it, so the caller must start it at false. A
// failed connection is a test failure and leaves the flag alone.
std::vector<std::vector<FullSizeValue>> FullSizeRows(const std::string& query, std::size_t most,
                                                     bool* failed) {
    std::vector<std::vector<FullSizeValue>> rows;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // An environment from SQLAllocEnv makes the program an ODBC 2 application, so no version
    // attribute is set, unlike in RunOn.
    SQLAllocEnv(&env);
    SQLAllocConnect(env, &dbc);
    if (!SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("vuk")),
                                  SQL_NTS, nullptr, 0, nullptr, 0))) {
        ADD_FAILURE() << "support::FullSizeRows could not connect to vuk";
        SQLFreeConnect(dbc);
        SQLFreeEnv(env);
        return rows;
    }
    SQLAllocStmt(dbc, &stmt);
    if (!SQL_SUCCEEDED(SQLExecDirect(
            stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())), SQL_NTS))) {
        if (failed != nullptr) {
            *failed = true;
        } else {
            ADD_FAILURE() << "support::FullSizeRows could not run " << query;
        }
    } else {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        // Static, to keep 64 KiB off the stack; calls from two threads at once would overwrite
        // each other's values.
        static char buffer[65536];
        // The limit is tested before fetching, so no row past it is requested, and a limit of 0
        // fetches nothing.
        while (rows.size() < most) {
            const SQLRETURN fetched = SQLFetch(stmt);
            if (!SQL_SUCCEEDED(fetched)) {
                if (fetched != SQL_NO_DATA && failed != nullptr) {
                    *failed = true;
                }
                break;
            }
            std::vector<FullSizeValue> row;
            for (SQLSMALLINT k = 1; k <= columns; ++k) {
                // Resetting both means a column whose read fails comes out as NULL, not with the
                // previous column's text.
                SQLLEN length = SQL_NULL_DATA;
                buffer[0] = '\0';
                // A value over 65535 bytes is cut to fit and returns SQL_SUCCESS_WITH_INFO, which
                // still counts as success.
                const SQLRETURN got = SQLGetData(stmt, static_cast<SQLUSMALLINT>(k), SQL_C_CHAR,
                                                 buffer, sizeof buffer, &length);
                if (!SQL_SUCCEEDED(got) && failed != nullptr) {
                    *failed = true;
                } else {
                    EXPECT_TRUE(SQL_SUCCEEDED(got)) << "column " << k << " of " << query;
                }
                FullSizeValue value;
                value.length = static_cast<long long>(length);
                // NULL is told from an empty value by its length, SQL_NULL_DATA against 0. The
                // buffer is taken as a C string, so text ends at the first NUL.
                if (length != SQL_NULL_DATA) {
                    value.text = buffer;
                }
                row.push_back(value);
            }
            rows.push_back(row);
        }
    }
    // SQL_DROP frees the handle and also closes the cursor left open when the row limit ended the
    // loop.
    SQLFreeStmt(stmt, SQL_DROP);
    SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
    return rows;
}

// Taking the message keeps a failing statement from failing the test. An empty result means it
// ran, or that the connection failed, which does fail the test.
std::string FailureOf(const std::string& statement) {
    std::string message;
    RunOn("vuk", statement, &message);
    return message;
}

// With rows 3 and pad "ab" the query gives (1, ab), (2, ab), (3, ab). The pad is put between
// quotes unescaped, so it must hold no quote of its own.
std::string NumberedRows(int rows, const std::string& pad) {
    if (CurrentBackend() == Backend::kMariadb) {
        return "SELECT seq, '" + pad + "' FROM seq_1_to_" + std::to_string(rows);
    }
    // The recursion adds n + 1 while n is below the limit, so it stops at rows. The first SELECT
    // is unconditional, so even a limit of 0 yields row 1.
    return "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
           std::to_string(rows) + ") SELECT n, '" + pad + "' FROM c";
}

}  // namespace support
