#include "OdbcLink.h"

#include <cstdint>
#include <cstring>

namespace {

const std::uint32_t kColumnBytes = 65536;            // sizeof columnText
const std::uint32_t kPieceBytes = kColumnBytes - 1;  // text one SQLGetData call can return
const char kSeparator = static_cast<char>(0xAC);

SQLCHAR* Text(const char* text) {
    // The ODBC headers take SQLCHAR* even for input-only strings.
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

// Copies up to most bytes of source, stopping at the first NUL. Returns the
// bytes copied; *endedAtNul tells whether a NUL stopped it.
std::uint32_t CopyText(char* target, const char* source, std::uint32_t most, bool* endedAtNul) {
    const void* nul = std::memchr(source, '\0', most);
    const std::uint32_t bytes =
        nul != nullptr ? static_cast<std::uint32_t>(static_cast<const char*>(nul) - source) : most;
    std::memcpy(target, source, bytes);
    *endedAtNul = nul != nullptr;
    return bytes;
}

}  // namespace

OdbcLink::OdbcLink()
    : environment(SQL_NULL_HENV),
      connection(SQL_NULL_HDBC),
      statement(SQL_NULL_HSTMT),
      errorText(),
      columnText(),
      columnLength(0) {}

OdbcLink::~OdbcLink() = default;

std::int32_t OdbcLink::Connect(const char* dataSource, std::uint32_t loginTimeoutSeconds) {
    Disconnect();
    if (dataSource == nullptr) {
        return 0;
    }
    // Results of the allocations are not examined one by one: a handle that
    // could not be had stays null, and the attempt then fails at SQLConnect
    // (or is not made at all, rather than handing null handles to the driver
    // manager).
    SQLAllocEnv(&environment);
    if (environment != SQL_NULL_HENV) {
        SQLAllocConnect(environment, &connection);
    }
    SQLRETURN connected = SQL_ERROR;
    if (connection != SQL_NULL_HDBC) {
        SQLSetConnectAttr(
            connection, SQL_ATTR_LOGIN_TIMEOUT,
            reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(loginTimeoutSeconds)), 0);
        connected = SQLConnect(connection, Text(dataSource), SQL_NTS, nullptr, 0, nullptr, 0);
    }
    if (SQL_SUCCEEDED(connected)) {
        SQLAllocStmt(connection, &statement);
        if (statement != SQL_NULL_HSTMT) {
            return 1;
        }
        // Connected but without a statement nothing could ever run: report
        // the failure instead of a connection that cannot be used.
    }
    if (connection != SQL_NULL_HDBC) {
        SQLCHAR state[6];
        SQLINTEGER nativeError = 0;
        SQLSMALLINT textLength = 0;
        char message[sizeof errorText];
        const SQLRETURN read =
            SQLGetDiagRec(SQL_HANDLE_DBC, connection, 1, state, &nativeError,
                          reinterpret_cast<SQLCHAR*>(message), sizeof message, &textLength);
        KeepDiagnostic(read, message);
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
}

void OdbcLink::Forget() {
    environment = SQL_NULL_HENV;
    connection = SQL_NULL_HDBC;
    statement = SQL_NULL_HSTMT;
}

std::int32_t OdbcLink::Execute(const char* sqlText) {
    if (statement == SQL_NULL_HSTMT || sqlText == nullptr) {
        return 0;
    }
    SQLFreeStmt(statement, SQL_CLOSE);
    const SQLRETURN executed = SQLExecDirect(statement, Text(sqlText), SQL_NTS);
    // SQL_NO_DATA is how an ODBC 3 driver says that an UPDATE or DELETE ran
    // and matched no row: the statement did run, and there is no diagnostic
    // to read (reading one would log an older, unrelated message).
    if (SQL_SUCCEEDED(executed) || executed == SQL_NO_DATA) {
        return 1;
    }
    ReadStatementError();
    return 0;
}

void OdbcLink::ReadStatementError() {
    SQLCHAR state[6];
    SQLINTEGER nativeError = 0;
    SQLSMALLINT textLength = 0;
    char message[sizeof errorText];
    const SQLRETURN read =
        SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, statement, state, &nativeError,
                 reinterpret_cast<SQLCHAR*>(message), sizeof message, &textLength);
    KeepDiagnostic(read, message);
}

// A read that found no record, or failed, may still have written to the
// buffer (an empty text, say); the message it would replace is the one the
// owner still has to report, so only a read that succeeded is kept.
void OdbcLink::KeepDiagnostic(SQLRETURN read, char* message) {
    if (!SQL_SUCCEEDED(read)) {
        return;
    }
    message[sizeof errorText - 1] = '\0';
    std::memcpy(errorText, message, std::strlen(message) + 1);
}

// The row text: each column's value in the driver's character form, in column
// order, with the byte 0xAC between adjacent columns. A value is written whole
// or not at all: a NULL, a value that does not fit what is left of capacity,
// and a value whose length the driver cannot tell (SQL_NO_TOTAL or any other
// negative length) add nothing, but the separator after them is still written
// while there is room. The byte count grows by each written value's reported
// length; for a value with an embedded NUL only the bytes before the NUL reach
// the text. The text and its NUL never take more than capacity + 1 bytes,
// whatever lengths the driver reports.
std::int32_t OdbcLink::FetchRow(char* buffer, std::uint32_t capacity) {
    if (buffer == nullptr) {
        return -1;
    }
    buffer[0] = '\0';
    if (statement == SQL_NULL_HSTMT) {
        return -1;
    }
    // The byte count is returned as a signed 32-bit number.
    if (capacity > INT32_MAX) {
        capacity = INT32_MAX;
    }
    // A row that comes with a warning is still a row.
    if (!SQL_SUCCEEDED(SQLFetch(statement))) {
        return -1;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(statement, &columns);

    std::uint32_t count = 0;    // what the log reports
    std::uint32_t written = 0;  // bytes of text in buffer, never more than count
    for (int k = 1; k <= columns; ++k) {
        const std::uint32_t room = capacity - count;
        // SQLite's driver, for one, pays for the buffer length it is given, so
        // ask for no more than can still fit; a value that fits the room fits
        // this buffer too.
        const std::uint32_t bufferLength = room < kPieceBytes ? room + 1 : kColumnBytes;
        columnLength = SQL_NULL_DATA;
        const SQLUSMALLINT column = static_cast<SQLUSMALLINT>(k);
        const SQLRETURN got = SQLGetData(statement, column, SQL_C_CHAR, columnText,
                                         static_cast<SQLLEN>(bufferLength), &columnLength);
        // A failed read leaves columnText and columnLength with nothing
        // trustworthy in them (maybe the previous column): the value is left out.
        if (SQL_SUCCEEDED(got) && columnLength >= 0 &&
            static_cast<std::uint64_t>(columnLength) <= room) {
            const std::uint32_t length = static_cast<std::uint32_t>(columnLength);
            if (length < bufferLength) {
                bool endedAtNul = false;
                written += CopyText(buffer + written, columnText, length, &endedAtNul);
            } else {
                written += AppendLongValue(buffer + written, length, column, got);
            }
            count += length;
        }
        if (k != columns && count < capacity) {
            buffer[written++] = kSeparator;
            ++count;
        }
    }
    buffer[written] = '\0';
    return static_cast<std::int32_t>(count);
}

// A value longer than columnText whose full length fits the row: the first
// piece is in columnText already, the rest is read with further SQLGetData
// calls on the same column, each piece appended. Stops at the value's length,
// at an embedded NUL, or when the driver has no more. Returns the bytes
// appended, at most length.
std::uint32_t OdbcLink::AppendLongValue(char* text, std::uint32_t length, SQLUSMALLINT column,
                                        SQLRETURN firstResult) {
    bool endedAtNul = false;
    std::uint32_t appended = CopyText(text, columnText, kPieceBytes, &endedAtNul);
    SQLRETURN result = firstResult;
    while (!endedAtNul && result == SQL_SUCCESS_WITH_INFO && appended < length) {
        const std::uint32_t left = length - appended;
        const std::uint32_t bufferLength = left < kPieceBytes ? left + 1 : kColumnBytes;
        SQLLEN pieceLength = 0;
        result = SQLGetData(statement, column, SQL_C_CHAR, columnText,
                            static_cast<SQLLEN>(bufferLength), &pieceLength);
        if (!SQL_SUCCEEDED(result) || pieceLength == SQL_NULL_DATA) {
            break;
        }
        // pieceLength is what was left before this call (or SQL_NO_TOTAL):
        // the piece itself is what fitted the buffer.
        std::uint32_t piece = bufferLength - 1;
        if (pieceLength >= 0 && static_cast<std::uint64_t>(pieceLength) < piece) {
            piece = static_cast<std::uint32_t>(pieceLength);
        }
        const std::uint32_t copied = CopyText(text + appended, columnText, piece, &endedAtNul);
        // A driver that keeps answering "more to come" with nothing in hand
        // would hold the host here for ever.
        if (copied == 0) {
            break;
        }
        appended += copied;
    }
    return appended;
}
