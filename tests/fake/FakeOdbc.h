// A scripted stand-in for the ODBC driver manager, linked in its place, for
// what no real driver here can be made to do: fetches that return with info,
// lengths the driver cannot tell or gets wrong, long diagnostics, failed
// allocations. The fake makes no heap allocation inside the ODBC calls, so
// allocation counts taken over it count only the plugin's own.
#ifndef ORVI_TESTS_FAKE_FAKEODBC_H
#define ORVI_TESTS_FAKE_FAKEODBC_H

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace fake {

// One column value of a scripted row. By default SQLGetData behaves like a
// well-behaved driver: it returns the value in pieces that fit the buffer,
// reports the length still left before each piece, and SQL_SUCCESS_WITH_INFO
// while the value was cut.
struct Value {
    bool isNull = false;
    std::string bytes;
    // When set, reported in place of the true length on every call.
    bool overrideLength = false;
    SQLLEN reportedLength = 0;
    // When set, SQLGetData returns this instead of its own result. A failing
    // value with bytes writes them, and their length, before it fails.
    bool overrideResult = false;
    SQLRETURN result = SQL_SUCCESS;
    // After the first piece, every call hands over nothing: no bytes written,
    // 0 reported, SQL_SUCCESS_WITH_INFO.
    bool stallAfterFirstPiece = false;
    // After the first piece, the next call fails with SQL_ERROR (the server
    // gone in the middle of a long value).
    bool failAfterFirstPiece = false;
    // After the first piece, the next call answers SQL_SUCCESS with
    // SQL_NULL_DATA and writes nothing into the buffer.
    bool nullAfterFirstPiece = false;
    // SQLGetData writes the bytes and returns SQL_SUCCESS but never writes
    // the length indicator, leaving whatever the caller had in it.
    bool leavesIndicator = false;
    // Fits the value to the buffer instead of cutting it, as MariaDB's
    // driver does with numbers: when the value does not fit a buffer of two
    // bytes or more, it writes a text of its own that fills the buffer and
    // reports that text's length with SQL_SUCCESS.
    bool fitsToBuffer = false;
    // The diagnostic of a failing read ("" for none).
    std::string diagnostic;
};

Value Text(const std::string& bytes);
Value Null();
Value Reported(const std::string& bytes, SQLLEN reportedLength);
Value Failing(SQLRETURN result, const std::string& bytes = std::string());
// A value that SQLGetData fits to the buffer (see Value::fitsToBuffer).
Value Fitting(const std::string& bytes);

struct Row {
    std::vector<Value> values;
    SQLRETURN fetchResult = SQL_SUCCESS;
    // The diagnostic of a failing fetch ("" for none).
    std::string fetchDiagnostic;
};

// What SQLExecDirect does with one SQL text.
struct Statement {
    std::string sql;
    SQLRETURN result = SQL_SUCCESS;
    std::string diagnostic;  // for a failing statement
    std::vector<Row> rows;   // the result set, if any
    bool hasResult = false;
    // Column count SQLNumResultCols reports; -1: that of the first row.
    int columnCount = -1;
    SQLRETURN numResultColsResult = SQL_SUCCESS;
    // When set, SQLNumResultCols reports this count, whatever the rows hold
    // (a driver's 16-bit count of a result too wide for it).
    bool overrideColumnCount = false;
    SQLSMALLINT reportedColumnCount = 0;
    // The SQL type SQLDescribeCol reports for each column; columns past the
    // list are SQL_VARCHAR.
    std::vector<SQLSMALLINT> columnTypes;
    SQLRETURN describeColResult = SQL_SUCCESS;
    // The results after the first, as SQLMoreResults moves to them: each
    // one's result is what SQLMoreResults returns, with its diagnostic when
    // it fails; its sql is not used. Past the last, SQL_NO_DATA.
    std::vector<Statement> further;
};

struct Script {
    SQLRETURN allocEnv = SQL_SUCCESS;
    SQLRETURN allocConnect = SQL_SUCCESS;
    SQLRETURN allocStmt = SQL_SUCCESS;
    SQLRETURN connect = SQL_SUCCESS;
    // The connection's diagnostic after a failed SQLConnect or SQLAllocStmt.
    std::string connectDiagnostic;
    // Diagnostics that do not fit are written to the last byte of the
    // buffer with no NUL, and their whole length reported, as a careless
    // driver may.
    bool unterminatedDiagnostics = false;
    // SQLError answers SQL_ERROR and leaves the records where they are, as
    // wine's driver manager does for a driver that does not export SQLError
    // (psqlODBC); SQLGetDiagRec still gives them.
    bool errorFails = false;
    std::vector<Statement> statements;
    // SQLBindCol fails unless set; when set, SQLFetch fills each bound
    // column as one SQLGetData call with the bound buffer would.
    bool bindsColumns = false;
    // A column number whose SQLBindCol fails all the same (0 for none).
    int refusesBindingOf = 0;
    // What SQLGetInfo reports for SQL_GETDATA_EXTENSIONS and SQL_DRIVER_NAME.
    SQLUINTEGER getDataExtensions = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER;
    std::string driverName = "libfakeodbc.so";
};

// What the fake saw. Reset by Reset().
struct Calls {
    int allocEnv = 0, allocConnect = 0, allocStmt = 0;
    int connect = 0, disconnect = 0;
    int freeEnv = 0, freeConnect = 0, freeStmtDrop = 0, freeStmtClose = 0;
    int execDirect = 0, fetch = 0, numResultCols = 0, getData = 0, describeCol = 0;
    int getDiagRec = 0, error = 0, setConnectAttr = 0, moreResults = 0;
    int bindCol = 0, getInfo = 0;
    // SQLBindCol calls that let a column go, and SQLGetData calls on a
    // bound column.
    int unbindCol = 0, boundGetData = 0;
    SQLLEN lastGetDataBufferLength = 0;
    // The buffer lengths of the first SQLGetData calls, in order.
    static const int kRecorded = 16;
    SQLLEN getDataBufferLengths[kRecorded] = {};
    SQLULEN loginTimeout = 0;
    std::string lastDataSource;
    int openHandles = 0;  // allocated and not yet freed
    // Set when the plugin read a column past the count, or read one again
    // after moving on, or (without SQL_GD_BOUND) a bound column, or (without
    // SQL_GD_ANY_COLUMN) an unbound one before a bound column: some drivers
    // crash on these.
    bool columnOutOfRange = false;
};

void Reset();
Script& script();
const Calls& calls();

// Convenience: a statement that yields rows.
Statement Query(const std::string& sql, std::vector<Row> rows);
Row MakeRow(std::vector<Value> values);

}  // namespace fake

#endif
