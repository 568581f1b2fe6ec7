#include "DataSource.h"

#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace support {
namespace {

std::string configDirectory;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

std::string MakeTempDirectory(const char* prefix) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                          prefix + "XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        return std::string();
    }
    return pattern;
}

void SetUpDataSource(bool configured) {
    configDirectory = MakeTempDirectory("orvi-dsn-");
    WriteText(configDirectory + "/odbcinst.ini",
              "[SQLite3]\nDescription=SQLite3 ODBC driver\nDriver=" ORVI_SQLITE_DRIVER "\n");
    std::string dsn;
    if (configured) {
        // StepAPI: rows are read as they are fetched instead of the whole
        // result being held first.
        dsn = "[vuk]\nDriver=SQLite3\nDatabase=" + configDirectory +
              "/vuk.db\nStepAPI=1\nTimeout=2000\n";
    }
    WriteText(configDirectory + "/odbc.ini", dsn);
    setenv("ODBCSYSINI", configDirectory.c_str(), 1);
    setenv("ODBCINI", (configDirectory + "/odbc.ini").c_str(), 1);
}

const std::string& ConfigDirectory() { return configDirectory; }

void RemoveTree(const std::string& path) {
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

std::string ReadFile(const std::string& path) {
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
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("vuk")), SQL_NTS,
                              nullptr, 0, nullptr, 0);
    if (!SQL_SUCCEEDED(rc)) {
        ADD_FAILURE() << "support::Sql could not connect to vuk";
    } else {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement.c_str())),
                           SQL_NTS);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            SQLCHAR state[6] = {0};
            SQLCHAR message[1024] = {0};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message,
                          &length);
            ADD_FAILURE() << "support::Sql failed: " << statement.substr(0, 200) << ": "
                          << message;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace support
