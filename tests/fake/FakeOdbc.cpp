/*
 * Answers ODBC calls from a script held in memory and records what the caller did, with no
 * database behind it. A test calls Reset, fills the script, runs the code under test and then
 * reads the calls. SQLExecDirect picks a scripted statement by its text, SQLFetch steps through
 * its rows, FillValue hands out their text to SQLGetData and to bound columns, and SQLMoreResults
 * moves on to further results. Position, bindings and the waiting diagnostic are globals, so there
 * is one statement at a time. Several of them point into the script, whose statements must stay in
 * place while in use.
 */
#include "FakeOdbc.h"

#include <cstring>

namespace fake {
namespace {

Script theScript;
Calls theCalls;

// Only the addresses of these serve, as the one valid handle of each kind. A second allocation
// hands out the same address again, though openHandles counts both.
int environmentHandle, connectionHandle, statementHandle;

// Statement state.
const Statement* current = nullptr;  // the latest executed, with a result set
std::size_t nextRow = 0;             // rows fetched so far
const Row* row = nullptr;            // the current row
int lastColumn = 0;                  // column last read with SQLGetData
// FillValue takes zero here, for the column in lastColumn, as a value handed over whole, and
// answers the next read of it with SQL_NO_DATA.
std::size_t offset = 0;              // bytes of lastColumn already returned
// Points at a string in the script, or at the static text in SQLExecDirect. Its address matters
// too: SQLGetDiagRec compares it with connectDiagnostic to tell whose record it is. Null or an
// empty string means no record, and a later successful call does not clear it.
const std::string* pendingDiagnostic = nullptr;
const Statement* executed = nullptr;  // the latest executed, whatever it yields
std::size_t nextFurther = 0;          // its further results moved to so far

// Bound columns, by column number; no heap, like the rest of the calls.
struct Binding {
    // Null marks the column as not bound; the other two fields then mean nothing.
    SQLPOINTER target = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN* indicator = nullptr;
};
// Column numbers start at 1, so the array has one slot more and slot 0 stays unused.
const int kMostBound = 256;
Binding bindings[kMostBound + 1];
int lastBound = 0;     // the highest bound column, 0 for none
// While set, SQLGetData goes straight to FillValue, so that the fake's own reads are neither
// counted nor refused for being on a bound column.
bool filling = false;  // SQLFetch filling the bound columns

void Unbind() {
    for (Binding& b : bindings) {
        b = Binding();
    }
    lastBound = 0;
}

// Copies a diagnostic as a driver manager does: cut to the buffer, NUL ended.
SQLRETURN GiveDiagnostic(const std::string& text, SQLCHAR* message, SQLSMALLINT bufferLength,
                         SQLSMALLINT* textLength) {
    // The whole length is reported even when the text is cut, so a caller can tell how large a
    // buffer it needs.
    if (textLength != nullptr) {
        *textLength = static_cast<SQLSMALLINT>(text.size());
    }
    if (message == nullptr || bufferLength <= 0) {
        return SQL_SUCCESS_WITH_INFO;
    }
    // A text as long as the buffer counts as too long, since its NUL has no room: 10 bytes into a
    // buffer of 10 fill it to the last byte and leave no end mark.
    if (theScript.unterminatedDiagnostics &&
        text.size() >= static_cast<std::size_t>(bufferLength)) {
        std::memcpy(message, text.data(), static_cast<std::size_t>(bufferLength));
        return SQL_SUCCESS_WITH_INFO;
    }
    // One byte is kept for the NUL. With a buffer of 8, a text of 10 bytes gives 7 bytes, a NUL at
    // index 7 and SQL_SUCCESS_WITH_INFO; a text of 7 fits and gives SQL_SUCCESS.
    const std::size_t room = static_cast<std::size_t>(bufferLength) - 1;
    const std::size_t bytes = text.size() < room ? text.size() : room;
    std::memcpy(message, text.data(), bytes);
    message[bytes] = '\0';
    return bytes < text.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// No record to give. The message buffer is emptied all the same, as some
// driver managers do: a caller that trusts it loses the message it held.
SQLRETURN NoRecord(SQLCHAR* message, SQLSMALLINT bufferLength) {
    if (message != nullptr && bufferLength > 0) {
        message[0] = '\0';
    }
    return SQL_NO_DATA;
}

// The real limit for reads and descriptions. It ignores overrideColumnCount, which changes only
// what SQLNumResultCols reports.
int ColumnCount() {
    if (current == nullptr) {
        return 0;
    }
    if (current->columnCount >= 0) {
        return current->columnCount;
    }
    // Without a columnCount, a result with no rows has no columns either; a script that needs an
    // empty result with columns must set the count.
    return current->rows.empty() ? 0 : static_cast<int>(current->rows[0].values.size());
}

}  // namespace

Value Text(const std::string& bytes) {
    Value v;
    v.bytes = bytes;
    return v;
}

Value Null() {
    Value v;
    v.isNull = true;
    return v;
}

Value Reported(const std::string& bytes, SQLLEN reportedLength) {
    Value v;
    v.bytes = bytes;
    v.overrideLength = true;
    v.reportedLength = reportedLength;
    return v;
}

Value Failing(SQLRETURN result, const std::string& bytes) {
    Value v;
    v.bytes = bytes;
    v.overrideResult = true;
    v.result = result;
    return v;
}

Value Fitting(const std::string& bytes) {
    Value v;
    v.bytes = bytes;
    v.fitsToBuffer = true;
    return v;
}

Row MakeRow(std::vector<Value> values) {
    Row r;
    r.values = std::move(values);
    return r;
}

Statement Query(const std::string& sql, std::vector<Row> rows) {
    Statement s;
    s.sql = sql;
    s.rows = std::move(rows);
    // Set apart from the rows, so that a query with an empty row list still opens a result set and
    // its first fetch gives SQL_NO_DATA rather than SQL_ERROR.
    s.hasResult = true;
    return s;
}

// Replacing the script destroys the statements and strings that the state pointers refer to, so
// all of those pointers are cleared here as well. Bindings go too, since they hold addresses of
// the caller's buffers.
void Reset() {
    theScript = Script();
    theCalls = Calls();
    current = nullptr;
    nextRow = 0;
    row = nullptr;
    lastColumn = 0;
    offset = 0;
    pendingDiagnostic = nullptr;
    executed = nullptr;
    nextFurther = 0;
    Unbind();
}

// Adding to the statements can move them in memory, so fill the script before the first execution,
// not between a fetch and the reads that follow it.
Script& script() {
    return theScript;
}
const Calls& calls() {
    return theCalls;
}

}  // namespace fake

using namespace fake;

namespace {
// One value into a buffer, as SQLGetData gives it (and SQLFetch a bound one).
SQLRETURN FillValue(SQLHSTMT statement, SQLUSMALLINT column, SQLPOINTER target, SQLLEN bufferLength,
                    SQLLEN* indicator);
}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocEnv(SQLHENV* environment) {
    ++theCalls.allocEnv;
    // Any scripted result but SQL_SUCCESS, SQL_SUCCESS_WITH_INFO included, yields a null handle
    // and leaves openHandles as it was. The attempt is counted either way.
    if (theScript.allocEnv != SQL_SUCCESS) {
        *environment = SQL_NULL_HENV;
        return theScript.allocEnv;
    }
    ++theCalls.openHandles;
    *environment = &environmentHandle;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLAllocConnect(SQLHENV environment, SQLHDBC* connection) {
    ++theCalls.allocConnect;
    if (environment != &environmentHandle || theScript.allocConnect != SQL_SUCCESS) {
        *connection = SQL_NULL_HDBC;
        // A wrong handle takes precedence over the scripted result.
        return environment != &environmentHandle ? SQL_INVALID_HANDLE : theScript.allocConnect;
    }
    ++theCalls.openHandles;
    *connection = &connectionHandle;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER) {
    ++theCalls.setConnectAttr;
    if (connection != &connectionHandle) {
        return SQL_INVALID_HANDLE;
    }
    if (attribute == SQL_ATTR_LOGIN_TIMEOUT) {
        // ODBC passes an integer attribute in the pointer argument itself, so the pointer is
        // converted, not followed.
        theCalls.loginTimeout = reinterpret_cast<SQLULEN>(value);
    }
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLConnect(SQLHDBC connection, SQLCHAR* dataSource, SQLSMALLINT, SQLCHAR*,
                             SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
    ++theCalls.connect;
    if (connection != &connectionHandle) {
        return SQL_INVALID_HANDLE;
    }
    // The length argument is ignored: the name must end with a NUL.
    theCalls.lastDataSource.assign(reinterpret_cast<const char*>(dataSource));
    if (!SQL_SUCCEEDED(theScript.connect)) {
        pendingDiagnostic = &theScript.connectDiagnostic;
    }
    return theScript.connect;
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record,
                                SQLCHAR* state, SQLINTEGER* nativeError, SQLCHAR* message,
                                SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
    ++theCalls.getDiagRec;
    // There is at most one record, so a caller that loops over record numbers stops at 2. Reading
    // does not remove the record, unlike in SQLError.
    if (record != 1 || pendingDiagnostic == nullptr || pendingDiagnostic->empty()) {
        return NoRecord(message, bufferLength);
    }
    // A record is the connection's after a failed connect or statement
    // allocation, the statement's otherwise; asked of another handle, there
    // is none.
    const bool ofConnection = pendingDiagnostic == &theScript.connectDiagnostic;
    if (handleType != (ofConnection ? SQL_HANDLE_DBC : SQL_HANDLE_STMT) ||
        handle != (ofConnection ? static_cast<SQLHANDLE>(&connectionHandle)
                                : static_cast<SQLHANDLE>(&statementHandle))) {
        return NoRecord(message, bufferLength);
    }
    if (state != nullptr) {
        // Five characters and their NUL.
        std::memcpy(state, "HY000", 6);
    }
    if (nativeError != nullptr) {
        *nativeError = 0;
    }
    return GiveDiagnostic(*pendingDiagnostic, message, bufferLength, textLength);
}

SQLRETURN SQL_API SQLError(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR* state, SQLINTEGER* nativeError,
                           SQLCHAR* message, SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
    ++theCalls.error;
    if (theScript.errorFails) {
        return SQL_ERROR;
    }
    if (pendingDiagnostic == nullptr || pendingDiagnostic->empty()) {
        return NoRecord(message, bufferLength);
    }
    if (state != nullptr) {
        std::memcpy(state, "HY000", 6);
    }
    if (nativeError != nullptr) {
        *nativeError = 0;
    }
    const SQLRETURN result = GiveDiagnostic(*pendingDiagnostic, message, bufferLength, textLength);
    pendingDiagnostic = nullptr;  // SQLError takes the record off the queue
    return result;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC connection) {
    ++theCalls.disconnect;
    return connection == &connectionHandle ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}

SQLRETURN SQL_API SQLFreeConnect(SQLHDBC connection) {
    ++theCalls.freeConnect;
    if (connection != &connectionHandle) {
        return SQL_INVALID_HANDLE;
    }
    // Back at zero once every allocation has been freed. The handle stays valid after this, so a
    // second free takes the count below zero.
    --theCalls.openHandles;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeEnv(SQLHENV environment) {
    ++theCalls.freeEnv;
    if (environment != &environmentHandle) {
        return SQL_INVALID_HANDLE;
    }
    --theCalls.openHandles;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLAllocStmt(SQLHDBC connection, SQLHSTMT* statement) {
    ++theCalls.allocStmt;
    if (connection != &connectionHandle || theScript.allocStmt != SQL_SUCCESS) {
        *statement = SQL_NULL_HSTMT;
        pendingDiagnostic = &theScript.connectDiagnostic;
        return connection != &connectionHandle ? SQL_INVALID_HANDLE : theScript.allocStmt;
    }
    ++theCalls.openHandles;
    *statement = &statementHandle;
    return SQL_SUCCESS;
}

// SQL_UNBIND touches the bindings alone and leaves the cursor open. SQL_CLOSE does the reverse:
// the bindings survive it and serve the next result set. SQL_DROP clears both.
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
    if (statement != &statementHandle) {
        return SQL_INVALID_HANDLE;
    }
    if (option == SQL_UNBIND) {
        Unbind();
        return SQL_SUCCESS;
    }
    if (option == SQL_DROP) {
        ++theCalls.freeStmtDrop;
        --theCalls.openHandles;
        // The next SQLAllocStmt hands out the same handle, which would otherwise inherit bindings
        // to buffers that may be gone.
        Unbind();
    } else if (option == SQL_CLOSE) {
        ++theCalls.freeStmtClose;
    }
    current = nullptr;
    row = nullptr;
    // Closing the cursor discards the results still to come; unbinding
    // columns or parameters leaves them.
    if (option == SQL_DROP || option == SQL_CLOSE) {
        executed = nullptr;
    }
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT statement) {
    ++theCalls.moreResults;
    if (statement != &statementHandle) {
        return SQL_INVALID_HANDLE;
    }
    current = nullptr;
    row = nullptr;
    nextRow = 0;
    if (executed == nullptr || nextFurther >= executed->further.size()) {
        // Forgetting the statement makes each further call answer SQL_NO_DATA until the next
        // execution.
        executed = nullptr;
        return SQL_NO_DATA;
    }
    // The index moves on even when this result fails, so the next call reaches the one after it.
    // Only the list of the executed statement is followed; a list inside a further result is not
    // used.
    const Statement& next = executed->further[nextFurther++];
    if (!SQL_SUCCEEDED(next.result)) {
        pendingDiagnostic = &next.diagnostic;
    } else if (next.hasResult) {
        current = &next;
    }
    return next.result;
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER) {
    ++theCalls.execDirect;
    if (statement != &statementHandle) {
        return SQL_INVALID_HANDLE;
    }
    // The old result is dropped before the lookup, so after a failed or unknown statement a fetch
    // finds no result set instead of rows of the previous one.
    current = nullptr;
    row = nullptr;
    nextRow = 0;
    executed = nullptr;
    nextFurther = 0;
    const char* sql = reinterpret_cast<const char*>(text);
    for (const Statement& s : theScript.statements) {
        // The text must match to the byte and end with a NUL, as its length argument is ignored.
        // When two statements have the same text, the first one answers.
        if (s.sql == sql) {
            // SQL_NO_DATA is no failure here: the statement ran without touching a row, and
            // SQLMoreResults must still reach the results after it.
            if (SQL_SUCCEEDED(s.result) || s.result == SQL_NO_DATA) {
                executed = &s;
            }
            if (!SQL_SUCCEEDED(s.result)) {
                pendingDiagnostic = &s.diagnostic;
            } else if (s.hasResult) {
                current = &s;
            }
            return s.result;
        }
    }
    // Static because pendingDiagnostic keeps its address after this call returns.
    static const std::string unknown = "[fake] no such statement in the script";
    pendingDiagnostic = &unknown;
    return SQL_ERROR;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT statement) {
    ++theCalls.fetch;
    if (statement != &statementHandle) {
        return SQL_INVALID_HANDLE;
    }
    // Cleared first, so that after the end of the rows or a failed fetch a read finds no row
    // rather than the previous one.
    row = nullptr;
    if (current == nullptr) {
        return SQL_ERROR;  // like SQLite's driver: no result set is an error
    }
    if (nextRow >= current->rows.size()) {
        return SQL_NO_DATA;
    }
    // A row whose fetch fails is used up as well: the next call goes on to the row after it.
    const Row& next = current->rows[nextRow++];
    lastColumn = 0;
    offset = 0;
    if (SQL_SUCCEEDED(next.fetchResult)) {
        row = &next;
        filling = true;
        for (int k = 1; k <= lastBound; ++k) {
            const Binding& b = bindings[k];
            if (b.target != nullptr) {
                lastColumn = 0;
                offset = 0;
                // The result of the read is dropped. SQLFetch returns the row's own fetchResult,
                // and a caller learns of a cut or null value from the indicator.
                SQLGetData(statement, static_cast<SQLUSMALLINT>(k), SQL_C_CHAR, b.target,
                           b.bufferLength, b.indicator);
            }
        }
        filling = false;
        // Filling leaves the position at the last bound column; without this, FillValue would
        // refuse a later SQLGetData on an unbound column before it.
        lastColumn = 0;
        offset = 0;
    } else if (next.fetchResult != SQL_NO_DATA) {
        pendingDiagnostic = &next.fetchDiagnostic;
    }
    return next.fetchResult;
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, SQLCHAR* name,
                                 SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                                 SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                 SQLSMALLINT* nullable) {
    ++theCalls.describeCol;
    if (statement != &statementHandle) {
        return SQL_INVALID_HANDLE;
    }
    // Like the drivers here, a statement without a result, or without
    // columns, has no column to describe: the plugin asks for column 1 to
    // tell such a statement from a result too wide for the count, and looks
    // for the end of that result past its count.
    if (current == nullptr) {
        return SQL_ERROR;
    }
    if (column < 1 || static_cast<int>(column) > ColumnCount()) {
        // With three columns, asking for column 4 sets the flag. With an overridden count the
        // caller has to search for the end itself, so it gets just the error.
        if (ColumnCount() > 0 && !current->overrideColumnCount) {
            theCalls.columnOutOfRange = true;
        }
        return SQL_ERROR;
    }
    if (current->describeColResult != SQL_SUCCESS) {
        return current->describeColResult;
    }
    if (name != nullptr && bufferLength > 0) {
        name[0] = '\0';
    }
    if (nameLength != nullptr) {
        *nameLength = 0;
    }
    const std::vector<SQLSMALLINT>& types = current->columnTypes;
    *type = column <= types.size() ? types[column - 1] : SQL_VARCHAR;
    if (size != nullptr) {
        *size = 0;
    }
    if (digits != nullptr) {
        *digits = 0;
    }
    if (nullable != nullptr) {
        *nullable = SQL_NULLABLE_UNKNOWN;
    }
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
    ++theCalls.numResultCols;
    if (statement != &statementHandle) {
        return SQL_INVALID_HANDLE;
    }
    // After a statement without rows the drivers report no columns.
    if (current == nullptr) {
        *count = 0;
        return SQL_SUCCESS;
    }
    if (current->numResultColsResult != SQL_SUCCESS) {
        // The caller's count is left unwritten.
        return current->numResultColsResult;
    }
    *count = current->overrideColumnCount ? current->reportedColumnCount
                                          : static_cast<SQLSMALLINT>(ColumnCount());
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT,
                             SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator) {
    if (statement != &statementHandle) {
        return SQL_INVALID_HANDLE;
    }
    if (target != nullptr) {
        // Counts attempts, including those refused below.
        ++theCalls.bindCol;
    }
    if (column < 1 || column > kMostBound) {
        return SQL_ERROR;
    }
    // A null target lets the column go.
    if (target == nullptr) {
        ++theCalls.unbindCol;
        bindings[column] = Binding();
        // Keeps lastBound at the highest bound column. With 1 and 3 bound, releasing 3 steps over
        // the empty slots 3 and 2 and stops at 1.
        while (lastBound > 0 && bindings[lastBound].target == nullptr) {
            --lastBound;
        }
        return SQL_SUCCESS;
    }
    // A refusal leaves an earlier binding of the same column in force.
    if (!theScript.bindsColumns || column == theScript.refusesBindingOf) {
        return SQL_ERROR;
    }
    bindings[column] = Binding{target, bufferLength, indicator};
    if (column > lastBound) {
        lastBound = column;
    }
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC connection, SQLUSMALLINT type, SQLPOINTER value,
                             SQLSMALLINT bufferLength, SQLSMALLINT* length) {
    ++theCalls.getInfo;
    if (connection != &connectionHandle) {
        return SQL_INVALID_HANDLE;
    }
    if (type == SQL_GETDATA_EXTENSIONS) {
        *static_cast<SQLUINTEGER*>(value) = theScript.getDataExtensions;
        return SQL_SUCCESS;
    }
    if (type == SQL_DRIVER_NAME) {
        // The name follows the rules for diagnostics, unterminatedDiagnostics included. The
        // default name has 14 characters and so needs a buffer of 15.
        return GiveDiagnostic(theScript.driverName, static_cast<SQLCHAR*>(value), bufferLength,
                              length);
    }
    return SQL_ERROR;
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT targetType,
                             SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator) {
    if (filling) {
        return FillValue(statement, column, target, bufferLength, indicator);
    }
    // A bound column only with SQL_GD_BOUND, and then from its first byte;
    // an unbound one before the last bound column only with
    // SQL_GD_ANY_COLUMN.
    if (column <= kMostBound) {
        // Say columns 2 and 5 are bound. With the default extensions, column 3 can be read but
        // column 2 cannot, for want of SQL_GD_BOUND. Without SQL_GD_ANY_COLUMN column 3 is refused
        // too, while column 6 still passes. Columns past kMostBound cannot be bound and skip the
        // check.
        const bool bound = bindings[column].target != nullptr;
        const SQLUINTEGER extensions = theScript.getDataExtensions;
        if (bound ? (extensions & SQL_GD_BOUND) == 0
                  : (extensions & SQL_GD_ANY_COLUMN) == 0 && column < lastBound) {
            theCalls.columnOutOfRange = true;
            return SQL_ERROR;
        }
        if (bound) {
            ++theCalls.boundGetData;
        }
    }
    // The count before this call is the index, so the first call goes into slot 0; calls past
    // kRecorded are counted but not recorded.
    if (theCalls.getData < Calls::kRecorded) {
        theCalls.getDataBufferLengths[theCalls.getData] = bufferLength;
    }
    ++theCalls.getData;
    theCalls.lastGetDataBufferLength = bufferLength;
    // A plugin that keeps asking the same column for ever fails here rather
    // than hanging the test.
    if (theCalls.getData > 100000) {
        return SQL_ERROR;
    }
    // A flag: the value's first byte, handed over as it is (MariaDB's
    // driver does so: 0x00 or 0x01 for a BIT(1) column, the character "0" or
    // "1" for a flag an expression yields).
    if (targetType == SQL_C_BIT && row != nullptr && column >= 1 &&
        static_cast<std::size_t>(column) <= row->values.size()) {
        const Value& value = row->values[column - 1];
        // Marks the value as read whole, so that asking for the same column as text afterwards
        // gives SQL_NO_DATA.
        lastColumn = column;
        offset = 0;
        if (value.isNull) {
            *indicator = SQL_NULL_DATA;
        } else {
            *static_cast<unsigned char*>(target) =
                value.bytes.empty() ? 0 : static_cast<unsigned char>(value.bytes[0]);
            *indicator = 1;
        }
        return SQL_SUCCESS;
    }
    return FillValue(statement, column, target, bufferLength, indicator);
}

}  // extern "C"

namespace {

// The scripted oddities are tested from the top and the first that applies decides. Those for
// later pieces wait for offset to be above zero, which means that a first piece went out and more
// remains.
SQLRETURN FillValue(SQLHSTMT statement, SQLUSMALLINT column, SQLPOINTER target, SQLLEN bufferLength,
                    SQLLEN* indicator) {
    if (statement != &statementHandle) {
        return SQL_INVALID_HANDLE;
    }
    if (row == nullptr) {
        return SQL_ERROR;
    }
    // Columns must be read in rising order within a row, whatever getDataExtensions says.
    if (column < 1 || static_cast<int>(column) > ColumnCount() ||
        static_cast<int>(column) < lastColumn) {
        theCalls.columnOutOfRange = true;
        return SQL_ERROR;
    }
    if (static_cast<int>(column) != lastColumn) {
        lastColumn = column;
        offset = 0;
    } else if (offset == 0) {
        // Read again after the whole value came in one piece.
        return SQL_NO_DATA;
    }
    // Possible when columnCount promises more columns than this row holds. That is the script's
    // doing, so columnOutOfRange stays unset.
    if (static_cast<std::size_t>(column) > row->values.size()) {
        return SQL_ERROR;
    }
    const Value& value = row->values[column - 1];
    // A failure without bytes returns before the buffer and the indicator are touched. One with
    // bytes goes on to the end of the function, which writes them first.
    if (value.overrideResult && !SQL_SUCCEEDED(value.result) && value.bytes.empty()) {
        if (value.result != SQL_NO_DATA) {
            pendingDiagnostic = &value.diagnostic;
        }
        return value.result;
    }
    // The offset stays as it is, so every repeat gives the same answer; the call limit in
    // SQLGetData ends a caller that loops on it.
    if (value.stallAfterFirstPiece && offset > 0) {
        *indicator = 0;
        return SQL_SUCCESS_WITH_INFO;
    }
    if (value.nullAfterFirstPiece && offset > 0) {
        *indicator = SQL_NULL_DATA;
        // Ends the value, so one more read gives SQL_NO_DATA.
        offset = 0;
        return SQL_SUCCESS;
    }
    if (value.leavesIndicator) {
        if (bufferLength > 0) {
            const std::size_t room = static_cast<std::size_t>(bufferLength) - 1;
            const std::size_t bytes = value.bytes.size() < room ? value.bytes.size() : room;
            std::memcpy(target, value.bytes.data(), bytes);
            static_cast<char*>(target)[bytes] = '\0';
        }
        return SQL_SUCCESS;
    }
    if (value.failAfterFirstPiece && offset > 0) {
        pendingDiagnostic = &value.diagnostic;
        return SQL_ERROR;
    }
    // The value "123456" with a buffer of 5 gives 4 bytes, "1234"; the last digit becomes 9, so
    // the caller gets "1239", length 4 and SQL_SUCCESS. A final 9 becomes 0 instead, so the text
    // differs from the true prefix in every case. A buffer below 2 has no byte to change.
    if (value.fitsToBuffer && bufferLength >= 2 &&
        value.bytes.size() >= static_cast<std::size_t>(bufferLength)) {
        // Something that looks like the value and fills the buffer: its
        // first bytes, the last one changed, as a number rounded to fewer
        // digits would be.
        const std::size_t bytes = static_cast<std::size_t>(bufferLength) - 1;
        char* text = static_cast<char*>(target);
        std::memcpy(text, value.bytes.data(), bytes);
        text[bytes - 1] = text[bytes - 1] == '9' ? '0' : '9';
        text[bytes] = '\0';
        *indicator = static_cast<SQLLEN>(bytes);
        lastColumn = column;
        offset = 0;
        return SQL_SUCCESS;
    }
    if (value.isNull) {
        *indicator = SQL_NULL_DATA;
        return value.overrideResult ? value.result : SQL_SUCCESS;
    }
    if (offset > 0 && offset >= value.bytes.size()) {
        return SQL_NO_DATA;
    }
    // Ten bytes read with a buffer of 5 come as 4, 4 and 2, with 10, 6 and 2 reported as left. The
    // first two calls return SQL_SUCCESS_WITH_INFO, the third SQL_SUCCESS, and a fourth
    // SQL_NO_DATA.
    const std::size_t left = value.bytes.size() - offset;
    *indicator = value.overrideLength ? value.reportedLength : static_cast<SQLLEN>(left);
    SQLRETURN result = SQL_SUCCESS;
    if (bufferLength > 0) {
        const std::size_t room = static_cast<std::size_t>(bufferLength) - 1;
        const std::size_t bytes = left < room ? left : room;
        char* text = static_cast<char*>(target);
        std::memcpy(text, value.bytes.data() + offset, bytes);
        text[bytes] = '\0';
        offset += bytes;
        if (bytes < left) {
            result = SQL_SUCCESS_WITH_INFO;
        } else {
            offset = 0;  // whole: a further call returns SQL_NO_DATA
            lastColumn = column;
        }
    } else if (left > 0) {
        // With no buffer only the length is given, and bytes left over count as cut; an empty
        // value gives SQL_SUCCESS.
        result = SQL_SUCCESS_WITH_INFO;
    }
    if (value.overrideResult && !SQL_SUCCEEDED(value.result) && value.result != SQL_NO_DATA) {
        pendingDiagnostic = &value.diagnostic;
    }
    // The scripted result replaces the computed one only now, after the bytes, the length and the
    // new position are in place.
    return value.overrideResult ? value.result : result;
}

}  // namespace
