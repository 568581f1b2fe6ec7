#include "OdbcLink.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

SQLCHAR* Text(const char* text) {
    // The ODBC headers take SQLCHAR* even for input-only strings.
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

// The failures of a row, in the plugin's own words when the driver has no
// diagnostic to give.
const char kFetchFailedText[] = "SQLFetch failed and the driver gave no diagnostic";
const char kMoreResultsFailedText[] = "SQLMoreResults failed and the driver gave no diagnostic";

const SQLSMALLINT kNoResult = -1;

}  // namespace

OdbcLink::OdbcLink()
    : environment(SQL_NULL_HENV),
      connection(SQL_NULL_HDBC),
      statement(SQL_NULL_HSTMT),
      errorText(),
      resultColumns(kNoResult),
      fetchFailed(false),
      batch(kBatchOver),
      resultNumber(0),
      rows(*this) {}

std::int32_t OdbcLink::Connect(const char* dataSource, std::uint32_t loginTimeoutSeconds) {
    Disconnect();
    if (dataSource == nullptr) {
        return 0;
    }
    // Results of the allocations are not examined one by one: a handle that
    // could not be had stays null, and the attempt then fails at SQLConnect
    // (or is not made at all, rather than handing null handles to the driver
    // manager).
    // The call that failed and what it returned, for a failure without a
    // diagnostic record.
    const char* failedCall = "SQLAllocEnv";
    SQLRETURN failedWith = SQLAllocEnv(&environment);
    if (environment != SQL_NULL_HENV) {
        failedCall = "SQLAllocConnect";
        failedWith = SQLAllocConnect(environment, &connection);
    }
    SQLRETURN connected = SQL_ERROR;
    if (connection != SQL_NULL_HDBC) {
        SQLSetConnectAttr(
            connection, SQL_ATTR_LOGIN_TIMEOUT,
            reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(loginTimeoutSeconds)), 0);
        connected = SQLConnect(connection, Text(dataSource), SQL_NTS, nullptr, 0, nullptr, 0);
        failedCall = "SQLConnect";
        failedWith = connected;
    }
    if (SQL_SUCCEEDED(connected)) {
        failedWith = SQLAllocStmt(connection, &statement);
        if (statement != SQL_NULL_HSTMT) {
            rows.Attach(connection, statement);
            return 1;
        }
        failedCall = "SQLAllocStmt";
        // Connected but without a statement nothing could ever run: report
        // the failure instead of a connection that cannot be used.
    }
    // A failure with nothing to say for itself (wine's driver manager answers
    // a data source it does not know with SQL_ERROR and no record) is still
    // reported, with the call and its return code, never by an empty text or
    // an older attempt's message.
    std::snprintf(errorText, sizeof errorText, "no diagnostic record (%s returned %d)", failedCall,
                  static_cast<int>(failedWith));
    if (connection != SQL_NULL_HDBC) {
        ReadDiagnostic(SQL_HANDLE_DBC);
        if (!SQL_SUCCEEDED(connected)) {
            // Never connected: nothing to disconnect, only to release.
            SQLFreeConnect(connection);
            connection = SQL_NULL_HDBC;
        }
    }
    Disconnect();
    return 0;
}

void OdbcLink::Disconnect() {
    if (statement != SQL_NULL_HSTMT) {
        SQLFreeStmt(statement, SQL_DROP);
    }
    if (connection != SQL_NULL_HDBC) {
        SQLDisconnect(connection);
        SQLFreeConnect(connection);
    }
    if (environment != SQL_NULL_HENV) {
        SQLFreeEnv(environment);
    }
    environment = SQL_NULL_HENV;
    connection = SQL_NULL_HDBC;
    statement = SQL_NULL_HSTMT;
    resultColumns = kNoResult;
    rows.Detach();
    batch = kBatchOver;
}

void OdbcLink::Abandon() {
    environment = SQL_NULL_HENV;
    connection = SQL_NULL_HDBC;
    statement = SQL_NULL_HSTMT;
    resultColumns = kNoResult;
    rows.Detach();
    batch = kBatchOver;
}

std::int32_t OdbcLink::Execute(const char* sqlText) {
    // Whatever happens now, the previous result is gone, and with it what
    // was left of its batch (the cursor's close discards it).
    resultColumns = kNoResult;
    batch = kBatchOver;
    if (statement == SQL_NULL_HSTMT || sqlText == nullptr) {
        return 0;
    }
    SQLFreeStmt(statement, SQL_CLOSE);
    const SQLRETURN executed = SQLExecDirect(statement, Text(sqlText), SQL_NTS);
    resultNumber = 1;
    // SQL_NO_DATA is how an ODBC 3 driver says that an UPDATE or DELETE ran
    // and matched no row: the statement did run, and there is no diagnostic
    // to read (reading one would log an older, unrelated message). In a
    // batch, the statements after it still have their results.
    if (executed == SQL_NO_DATA) {
        batch = kBeforeRows;
        return 1;
    }
    if (SQL_SUCCEEDED(executed)) {
        if (!ReadResultColumns()) {
            return 0;
        }
        batch = resultColumns != kNoResult ? kInRows : kBeforeRows;
        return 1;
    }
    // A failure with no record in either call (an invalid handle, a driver
    // manager's own refusal) would otherwise be logged with an earlier
    // statement's message, or with none.
    if (!ReadDiagnostic(SQL_HANDLE_STMT)) {
        std::snprintf(errorText, sizeof errorText,
                      "SQLExecDirect returned %d and the driver gave no diagnostic",
                      static_cast<int>(executed));
    }
    return 0;
}

// SQLMoreResults is the only way to learn whether a statement has a further
// result, so every statement pays one call for it: after the results without
// columns that Execute leaves (an INSERT, say), and after the rows are read
// or left. Where the driver reads a result as it is fetched (psqlODBC with
// UseDeclareFetch=1), the call also closes the server's cursor and ends the
// transaction psqlODBC began for it, which otherwise stays open until the
// next statement.
//
// A statement of the batch that fails is reported, and the batch goes on to
// its next result as ODBC says it may; which statements still run after a
// failure is the server's choice (MariaDB runs none). A failure without a
// diagnostic, or with a result that is neither success nor error, ends the
// batch: the cursor is closed rather than asking again a driver that cannot
// say what went wrong.
//
// Only the first result with columns can be fetched: the host's FETCHes
// have no way to move on to another. A later result with columns is passed
// over unread, and its existence reported, since its rows are data the host
// asked for and never gets.
bool OdbcLink::PassOverResult() {
    while (batch == kBeforeRows || batch == kAfterRows) {
        // Once the batch has moved on, a fetch would be out of sequence.
        resultColumns = kNoResult;
        const SQLRETURN moved = SQLMoreResults(statement);
        if (moved == SQL_NO_DATA) {
            batch = kBatchOver;
            return false;
        }
        ++resultNumber;
        if (!SQL_SUCCEEDED(moved)) {
            if (moved != SQL_ERROR || !ReadDiagnostic(SQL_HANDLE_STMT)) {
                std::memcpy(errorText, kMoreResultsFailedText, sizeof kMoreResultsFailedText);
                SQLFreeStmt(statement, SQL_CLOSE);
                batch = kBatchOver;
            }
            return true;
        }
        if (batch == kBeforeRows) {
            if (!ReadResultColumns()) {
                batch = kBatchOver;
                return true;
            }
            if (resultColumns != kNoResult) {
                batch = kInRows;
                return false;
            }
        } else if (HasColumns()) {
            std::snprintf(errorText, sizeof errorText,
                          "Result %d of the batch has rows, which are passed over: only the "
                          "first result with columns is fetched",
                          resultNumber);
            return true;
        }
    }
    return false;
}

void OdbcLink::LeaveResult() {
    if (batch == kInRows) {
        resultColumns = kNoResult;
        batch = kAfterRows;
    }
}

// Where FetchRow found no row: the end of the result, or a failed fetch.
// The first leaves the results after it to PassOverResult (until then the
// result stands, and a fetch asks the driver again). A failed fetch
// ends the result and what is left of the batch: the cursor is closed, and
// later fetches answer as at the end without asking the driver. Asked again,
// psqlODBC with UseDeclareFetch=1 answers SQL_NO_DATA and leaves the server's
// transaction aborted, so that every later statement fails until the
// connection ends; having met the failure once, it has ended that
// transaction itself. The failure's error line stands for the results given
// up with it.
void OdbcLink::EndRows(SQLRETURN fetched) {
    if (fetched == SQL_NO_DATA) {
        if (batch == kInRows) {
            batch = kAfterRows;
        }
        return;
    }
    NoteFailure(kFetchFailedText);
    SQLFreeStmt(statement, SQL_CLOSE);
    resultColumns = kNoResult;
    batch = kBatchOver;
}

// Whether the current result has columns, told as ReadResultColumns tells
// it, without reading their types.
bool OdbcLink::HasColumns() {
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(statement, &columns))) {
        return true;
    }
    return columns != 0 || RowReader::DescribesColumn(statement, 1);
}

// Every new result starts here: the bindings of the one before are let go,
// and its columns are counted, described and bound anew.
//
// A statement without rows has no columns. Knowing that here keeps FetchRow
// from asking the driver for a row that cannot exist: the drivers answer that
// in ways of their own (SQLite's and MariaDB's with SQLSTATE 24000, psqlODBC
// with SQL_NO_DATA), which would otherwise have to be told apart from a fetch
// that really failed.
//
// A result too wide for ODBC's 16-bit count shows as a count below 0 or, on
// MariaDB Connector/ODBC 3.1.15 (32,768 columns and more), as 0 while its
// first column can still be described. Reading none of its columns would
// pass every row off as empty, or the result off as none, so the statement
// fails, with the driver's count in its message, and its cursor is closed.
// False then.
bool OdbcLink::ReadResultColumns() {
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(statement, &columns))) {
        // The rows are fetched all the same, but without a column count none
        // of their columns can be read.
        rows.Unbind();
        resultColumns = 0;
        return true;
    }
    if (columns <= 0) {
        // Every driver here refuses to describe column 1 of a statement
        // without rows: one call for each of those. Column 1 is the only one
        // asked for: asked for the last column of a result too wide for its
        // count, MariaDB's driver crashed.
        rows.Unbind();
        if (columns == 0 && !RowReader::DescribesColumn(statement, 1)) {
            return true;
        }
        std::snprintf(errorText, sizeof errorText,
                      "The result has more columns than the 32767 that can be read (the "
                      "driver's column count: %d)",
                      static_cast<int>(columns));
        SQLFreeStmt(statement, SQL_CLOSE);
        return false;
    }
    rows.ReadColumns(columns);
    resultColumns = columns;
    return true;
}

// Reads the message of the first pending diagnostic of the statement
// (SQL_HANDLE_STMT) or of the connection (SQL_HANDLE_DBC) into errorText;
// true when there was one. The statement's is read with ODBC 2's SQLError,
// the connection's with SQLGetDiagRec, as this library always has (see
// docs/decisions.md): both give the handle's first record. Where SQLError
// gives nothing, the statement's first record is read with SQLGetDiagRec:
// wine's driver manager answers SQLError with SQL_ERROR for a driver that
// does not export it (psqlODBC, an ODBC 3 driver), where Windows' maps it to
// SQLGetDiagRec, and the failure would be logged without its reason.
//
// A read that found no record, or failed, may still have written to the
// buffer (an empty text, say); the message it would replace is the one the
// owner still has to report, so only a read that succeeded is kept. The
// driver manager is given the buffer's true size, and the text taken from it
// is ended at its last byte whatever it wrote or reported: the text length
// it reports is never used, so no length can carry the copy past errorText.
bool OdbcLink::ReadDiagnostic(SQLSMALLINT handleType) {
    SQLCHAR state[6];
    SQLINTEGER nativeError = 0;
    SQLSMALLINT textLength = 0;
    char message[sizeof errorText];
    SQLCHAR* const text = reinterpret_cast<SQLCHAR*>(message);
    SQLRETURN read = SQL_NO_DATA;
    if (handleType == SQL_HANDLE_STMT) {
        read = SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, statement, state, &nativeError, text,
                        sizeof message, &textLength);
        if (!SQL_SUCCEEDED(read)) {
            read = SQLGetDiagRec(SQL_HANDLE_STMT, statement, 1, state, &nativeError, text,
                                 sizeof message, &textLength);
        }
    } else {
        read = SQLGetDiagRec(SQL_HANDLE_DBC, connection, 1, state, &nativeError, text,
                             sizeof message, &textLength);
    }
    if (!SQL_SUCCEEDED(read)) {
        return false;
    }
    message[sizeof message - 1] = '\0';
    std::memcpy(errorText, message, std::strlen(message) + 1);
    return true;
}

// Only the first failure of a row is read: once the connection is gone every
// later column fails for the same reason. Without a diagnostic the owner
// would report an older message as this failure's, so a text of our own
// takes its place.
void OdbcLink::NoteFailure(const char* withoutDiagnostic) {
    if (fetchFailed) {
        return;
    }
    fetchFailed = true;
    if (!ReadDiagnostic(SQL_HANDLE_STMT)) {
        std::memcpy(errorText, withoutDiagnostic, std::strlen(withoutDiagnostic) + 1);
    }
}

// The row text: each column's value in the driver's character form (binary
// data from a driver without one as two hex digits a byte), in column order,
// with the byte 0xAC between adjacent columns. A value is written whole or
// not at all: a NULL, a value that does not fit what is left of capacity
// (room), a value whose length the driver cannot tell (SQL_NO_TOTAL or any
// other negative length) and a value whose read failed add nothing, but the
// separator after them is still written while there is room. The byte count
// grows by each written value's reported length; for a value with an
// embedded NUL only the bytes before the NUL reach the text. The text and its
// NUL never take more than capacity + 1 bytes, whatever lengths the driver
// reports. Each column's reader below moves text past what it wrote and
// takes the value's length off room.
std::int32_t OdbcLink::FetchRow(char* buffer, std::uint32_t capacity) {
    fetchFailed = false;
    if (buffer == nullptr) {
        return -1;
    }
    // An empty string may be a literal in read-only memory (an MSVC host's
    // ""), so it is not even emptied again.
    if (buffer[0] != '\0') {
        buffer[0] = '\0';
    }
    if (statement == SQL_NULL_HSTMT || resultColumns == kNoResult) {
        return -1;
    }
    // The byte count is returned as a signed 32-bit number.
    if (capacity > INT32_MAX) {
        capacity = INT32_MAX;
    }
    // A row that comes with a warning is still a row (a bound value cut by
    // the driver comes with 01004); SQL_NO_DATA is the end of the rows.
    // Anything else is a result broken off, not its end (EndRows).
    // SQL_NO_DATA stays the end even when the connection has died since:
    // MariaDB's driver reads the whole result inside SQLExecDirect (a loss
    // during that read fails the EXEC), so its rows are all there; and
    // asking it for SQL_ATTR_CONNECTION_DEAD costs a round trip to the
    // server, which waits for as long as the server stalls.
    const SQLRETURN fetched = rows.Fetch();
    if (!SQL_SUCCEEDED(fetched)) {
        EndRows(fetched);
        return -1;
    }
    return static_cast<std::int32_t>(rows.WriteRow(buffer, capacity, resultColumns));
}
