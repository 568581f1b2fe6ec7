#include "OdbcLink.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ColumnKind.h"
#include "orvi_plugin.h"

namespace {

const std::uint32_t kColumnBytes = 65536;            // sizeof columnText
const std::uint32_t kPieceBytes = kColumnBytes - 1;  // text one SQLGetData call can return
const char kSeparator = static_cast<char>(ORVI_SEPARATOR);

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

// Two kinds of the link's own, kept in columnKind with those of ColumnKind.h.
// A fixed-form column bound with SQLBindCol: SQLFetch fills its buffer of
// kFixedFormBytes, and no SQLGetData reads it.
const unsigned char kBound = kWholeBuffer + 1;
// Binary data from a driver that hands over the bytes themselves where
// ODBC's character form is two hex digits a byte (MariaDB's: a NUL inside
// ended the text there and a 0xAC byte passed for the separator). Read as
// SQL_C_BINARY and written as hex digits by the plugin.
const unsigned char kHexBinary = kWholeBuffer + 2;

static_assert(kFixedFormBytes == OdbcLink::kBoundBytes,
              "a bound column's buffer is the least one SQLGetData gets");

// The least buffer length of the kinds read with SQLGetData, by their value.
const std::uint32_t kLeastBytes[] = {0, kFixedFormBytes, kColumnBytes};

bool IsBinary(SQLSMALLINT type) {
    return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

// Lower case, as psqlODBC writes them.
const char kHexDigits[] = "0123456789abcdef";

void WriteHex(char* target, const char* bytes, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned byte = static_cast<unsigned char>(bytes[i]);
        target[2 * i] = kHexDigits[byte >> 4];
        target[2 * i + 1] = kHexDigits[byte & 15];
    }
}

// Drivers known to hand over a binary value's bytes when asked for its
// character form, by the file name SQL_DRIVER_NAME gives: MariaDB's
// (libmaodbc.so, maodbc.dll) and MySQL's (libmyodbc8a.so, myodbc8w.dll).
// SQLite's driver writes a blob literal (X'41AC42') and psqlODBC hex digits;
// their forms stay theirs.
bool HandsOverBinaryBytes(const char* driverName) {
    char lower[64];
    std::size_t n = 0;
    for (; driverName[n] != '\0' && n + 1 < sizeof lower; ++n) {
        const char c = driverName[n];
        lower[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    lower[n] = '\0';
    return std::strstr(lower, "maodbc") != nullptr || std::strstr(lower, "myodbc") != nullptr;
}

// The failures of a row, in the plugin's own words when the driver has no
// diagnostic to give.
const char kFetchFailedText[] = "SQLFetch failed and the driver gave no diagnostic";
const char kGetDataFailedText[] = "SQLGetData failed and the driver gave no diagnostic";
const char kMoreResultsFailedText[] = "SQLMoreResults failed and the driver gave no diagnostic";

const SQLSMALLINT kNoResult = -1;

}  // namespace

OdbcLink::OdbcLink()
    : environment(SQL_NULL_HENV),
      connection(SQL_NULL_HDBC),
      statement(SQL_NULL_HSTMT),
      errorText(),
      columnText(),
      resultColumns(kNoResult),
      fetchFailed(false),
      batch(kBatchOver),
      resultNumber(0),
      columnKind(),
      getDataAnyColumn(false),
      binaryAsBytes(false),
      boundColumns(0),
      boundLength(),
      boundText() {}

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
            ReadDriverTraits();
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
    boundColumns = 0;
    batch = kBatchOver;
}

void OdbcLink::Abandon() {
    environment = SQL_NULL_HENV;
    connection = SQL_NULL_HDBC;
    statement = SQL_NULL_HSTMT;
    resultColumns = kNoResult;
    boundColumns = 0;
    batch = kBatchOver;
}

// Read once per connection. A driver that answers neither is taken at ODBC's
// least: SQLGetData only after the last bound column, and its own character
// form for binary data.
void OdbcLink::ReadDriverTraits() {
    SQLUINTEGER extensions = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(connection, SQL_GETDATA_EXTENSIONS, &extensions,
                                  sizeof extensions, nullptr))) {
        extensions = 0;
    }
    getDataAnyColumn = (extensions & SQL_GD_ANY_COLUMN) != 0;
    char name[64] = "";
    if (!SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DRIVER_NAME, name, sizeof name, nullptr))) {
        name[0] = '\0';
    }
    name[sizeof name - 1] = '\0';
    binaryAsBytes = HandsOverBinaryBytes(name);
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
    ReadDiagnostic(SQL_HANDLE_STMT);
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
    return columns != 0 || DescribesColumn(1);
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
    if (boundColumns != 0) {
        SQLFreeStmt(statement, SQL_UNBIND);
        boundColumns = 0;
    }
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(statement, &columns))) {
        // The rows are fetched all the same, but without a column count none
        // of their columns can be read.
        resultColumns = 0;
        return true;
    }
    if (columns <= 0) {
        // Every driver here refuses to describe column 1 of a statement
        // without rows: one call for each of those. Column 1 is the only one
        // asked for: asked for the last column of a result too wide for its
        // count, MariaDB's driver crashed.
        if (columns == 0 && !DescribesColumn(1)) {
            return true;
        }
        std::snprintf(errorText, sizeof errorText,
                      "The result has more columns than the 32767 that can be read (the "
                      "driver's column count: %d)",
                      static_cast<int>(columns));
        SQLFreeStmt(statement, SQL_CLOSE);
        return false;
    }
    const int typed = columns < kTypedColumns ? columns : kTypedColumns;
    for (int k = 1; k <= typed; ++k) {
        SQLSMALLINT type = SQL_UNKNOWN_TYPE;
        unsigned char kind = kWholeBuffer;
        if (DescribesColumn(k, &type)) {
            kind = binaryAsBytes && IsBinary(type) ? kHexBinary
                                                   : static_cast<unsigned char>(KindOf(type));
        }
        columnKind[k - 1] = kind;
    }
    BindColumns(typed);
    resultColumns = columns;
    return true;
}

// Binds the fixed-form columns among the first typed ones, as SQL_C_CHAR
// into buffers of kFixedFormBytes, the least length that every driver here
// fills with the whole text and never with a text fitted to it: one SQLFetch
// then fills them all, without the driver manager's and the driver's work of
// one SQLGetData call each. A driver without SQL_GD_ANY_COLUMN may refuse
// SQLGetData for a column before a bound one, so there only the leading
// fixed-form columns are bound. A column the driver will not bind is read
// with SQLGetData, and so is every column after it.
void OdbcLink::BindColumns(int typed) {
    for (int k = 1; k <= typed && boundColumns < kBoundColumns; ++k) {
        if (columnKind[k - 1] != kFixedForm) {
            if (!getDataAnyColumn) {
                return;
            }
            continue;
        }
        const SQLRETURN bound =
            SQLBindCol(statement, static_cast<SQLUSMALLINT>(k), SQL_C_CHAR, boundText[boundColumns],
                       kFixedFormBytes, &boundLength[boundColumns]);
        if (!SQL_SUCCEEDED(bound)) {
            return;
        }
        columnKind[k - 1] = kBound;
        ++boundColumns;
    }
}

bool OdbcLink::DescribesColumn(int column, SQLSMALLINT* type) {
    // The name is not needed, but some drivers write one wherever they are
    // given a null pointer.
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT described = SQL_UNKNOWN_TYPE;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    const SQLRETURN result =
        SQLDescribeCol(statement, static_cast<SQLUSMALLINT>(column), name, sizeof name, &nameLength,
                       &described, &size, &digits, &nullable);
    if (type != nullptr) {
        *type = described;
    }
    return SQL_SUCCEEDED(result);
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
    if (!FetchNextRow()) {
        return -1;
    }
    const int columns = resultColumns;
    std::uint32_t room = capacity;  // capacity less the byte count so far
    char* text = buffer;            // the text's end, never past the byte count
    int slot = 0;                   // the next bound column's
    for (int k = 1; k <= columns; ++k) {
        const unsigned kind = k <= kTypedColumns ? columnKind[k - 1] : unsigned{kWholeBuffer};
        if (kind == kBound) {
            AppendBoundValue(slot++, text, room);
        } else if (kind == kHexBinary) {
            AppendBinaryValue(static_cast<SQLUSMALLINT>(k), text, room);
        } else {
            AppendValue(static_cast<SQLUSMALLINT>(k), kind, text, room);
        }
        if (k != columns && room != 0) {
            *text++ = kSeparator;
            --room;
        }
    }
    // Nothing written leaves the text as emptied above.
    if (text != buffer) {
        *text = '\0';
    }
    return static_cast<std::int32_t>(capacity - room);
}

// A row that comes with a warning is still a row; SQL_NO_DATA is the end of
// the rows. Anything else is a result broken off, not its end (EndRows).
// SQL_NO_DATA stays the end even when the connection has died since:
// MariaDB's driver reads the whole result inside SQLExecDirect (a loss
// during that read fails the EXEC), so its rows are all there; and asking it
// for SQL_ATTR_CONNECTION_DEAD costs a round trip to the server, which waits
// for as long as the server stalls.
bool OdbcLink::FetchNextRow() {
    // A bound column whose length the driver does not write is left out, not
    // shown with the row before's.
    for (int slot = 0; slot < boundColumns; ++slot) {
        boundLength[slot] = SQL_NULL_DATA;
    }
    const SQLRETURN fetched = SQLFetch(statement);
    if (SQL_SUCCEEDED(fetched)) {
        return true;
    }
    EndRows(fetched);
    return false;
}

// A bound value is whole when its length is below its buffer's: a longer one
// was cut by the driver (01004), and what is left of it cannot be had, so it
// is left out. No fixed-form value's text comes near that length.
void OdbcLink::AppendBoundValue(int slot, char*& text, std::uint32_t& room) {
    const SQLLEN length = boundLength[slot];
    if (length >= 0 && length < SQLLEN{kFixedFormBytes} &&
        static_cast<std::uint64_t>(length) <= room) {
        bool endedAtNul = false;
        text += CopyText(text, boundText[slot], static_cast<std::uint32_t>(length), &endedAtNul);
        room -= static_cast<std::uint32_t>(length);
    }
}

void OdbcLink::AppendValue(SQLUSMALLINT column, unsigned kind, char*& text, std::uint32_t& room) {
    // SQLite's driver, for one, pays for the buffer length it is given, so a
    // value that can be cut is asked for with no more than can still fit: if
    // it fits the room, it fits this buffer too.
    std::uint32_t bufferLength = room < kPieceBytes ? room + 1 : kColumnBytes;
    if (bufferLength < kLeastBytes[kind]) {
        bufferLength = kLeastBytes[kind];
    }
    SQLLEN length = SQL_NULL_DATA;
    const SQLRETURN got = SQLGetData(statement, column, SQL_C_CHAR, columnText,
                                     static_cast<SQLLEN>(bufferLength), &length);
    // A failed read leaves columnText and length with nothing trustworthy in
    // them (maybe the previous column): the value is left out. SQL_NO_DATA
    // (the column was read already) comes with no diagnostic and is no
    // failure of the result.
    if (!SQL_SUCCEEDED(got)) {
        if (got != SQL_NO_DATA) {
            NoteFailure(kGetDataFailedText);
        }
        return;
    }
    if (length < 0 || static_cast<std::uint64_t>(length) > room) {
        return;
    }
    const std::uint32_t whole = static_cast<std::uint32_t>(length);
    std::uint32_t appended = 0;
    if (whole < bufferLength) {
        bool endedAtNul = false;
        appended = CopyText(text, columnText, whole, &endedAtNul);
    } else if (!AppendLongValue(text, whole, column, got, &appended)) {
        NoteFailure(kGetDataFailedText);
        return;
    }
    text += appended;
    room -= whole;
}

// A binary value as two hex digits a byte: it fits when twice its length
// does, so it is asked for with a buffer of half the room (the value then
// fits the buffer too) up to the whole column buffer.
void OdbcLink::AppendBinaryValue(SQLUSMALLINT column, char*& text, std::uint32_t& room) {
    const std::uint32_t most = room / 2;  // the most bytes whose digits fit
    const std::uint32_t bufferLength = most < kColumnBytes ? most + 1 : kColumnBytes;
    SQLLEN length = SQL_NULL_DATA;
    const SQLRETURN got = SQLGetData(statement, column, SQL_C_BINARY, columnText,
                                     static_cast<SQLLEN>(bufferLength), &length);
    if (!SQL_SUCCEEDED(got)) {
        if (got != SQL_NO_DATA) {
            NoteFailure(kGetDataFailedText);
        }
        return;
    }
    if (length < 0 || static_cast<std::uint64_t>(length) > most) {
        return;
    }
    const std::uint32_t whole = static_cast<std::uint32_t>(length);
    std::uint32_t appended = whole;
    if (whole <= bufferLength) {
        WriteHex(text, columnText, whole);
    } else if (!AppendLongBinary(text, whole, column, got, &appended)) {
        NoteFailure(kGetDataFailedText);
        return;
    }
    text += 2 * appended;
    room -= 2 * whole;
}

// A value longer than columnText whose full length fits the row: the first
// piece is in columnText already, the rest is read with further SQLGetData
// calls on the same column, each piece appended. Stops at the value's length,
// at an embedded NUL, or when the driver has no more; *appended is then the
// bytes appended, at most length. A read that fails on the way returns false:
// the pieces already appended stand past the text's end, and the value is
// left out.
bool OdbcLink::AppendLongValue(char* text, std::uint32_t length, SQLUSMALLINT column,
                               SQLRETURN firstResult, std::uint32_t* appended) {
    bool endedAtNul = false;
    std::uint32_t done = CopyText(text, columnText, kPieceBytes, &endedAtNul);
    SQLRETURN result = firstResult;
    while (!endedAtNul && result == SQL_SUCCESS_WITH_INFO && done < length) {
        const std::uint32_t left = length - done;
        const std::uint32_t bufferLength = left < kPieceBytes ? left + 1 : kColumnBytes;
        SQLLEN pieceLength = 0;
        result = SQLGetData(statement, column, SQL_C_CHAR, columnText,
                            static_cast<SQLLEN>(bufferLength), &pieceLength);
        if (result == SQL_NO_DATA || (SQL_SUCCEEDED(result) && pieceLength == SQL_NULL_DATA)) {
            break;
        }
        if (!SQL_SUCCEEDED(result)) {
            return false;
        }
        // pieceLength is what was left before this call (or SQL_NO_TOTAL):
        // the piece itself is what fitted the buffer.
        std::uint32_t piece = bufferLength - 1;
        if (pieceLength >= 0 && static_cast<std::uint64_t>(pieceLength) < piece) {
            piece = static_cast<std::uint32_t>(pieceLength);
        }
        const std::uint32_t copied = CopyText(text + done, columnText, piece, &endedAtNul);
        // A driver that keeps answering "more to come" with nothing in hand
        // would hold the host here for ever.
        if (copied == 0) {
            break;
        }
        done += copied;
    }
    *appended = done;
    return true;
}

// The same for a binary value: the first kColumnBytes bytes are in columnText
// already, written as hex digits; each further piece is as long as the
// buffer or, the last, as what was left. Stops at the value's length or when
// the driver has no more; *appended is then the bytes whose digits were
// written, at most length. A read that fails on the way returns false.
bool OdbcLink::AppendLongBinary(char* text, std::uint32_t length, SQLUSMALLINT column,
                                SQLRETURN firstResult, std::uint32_t* appended) {
    WriteHex(text, columnText, kColumnBytes);
    std::uint32_t done = kColumnBytes;
    SQLRETURN result = firstResult;
    while (result == SQL_SUCCESS_WITH_INFO && done < length) {
        SQLLEN left = 0;
        result = SQLGetData(statement, column, SQL_C_BINARY, columnText,
                            static_cast<SQLLEN>(kColumnBytes), &left);
        if (result == SQL_NO_DATA || (SQL_SUCCEEDED(result) && left == SQL_NULL_DATA)) {
            break;
        }
        if (!SQL_SUCCEEDED(result)) {
            return false;
        }
        std::uint32_t piece = kColumnBytes;
        if (left >= 0 && static_cast<std::uint64_t>(left) < piece) {
            piece = static_cast<std::uint32_t>(left);
        }
        // Never past the length that was found to fit the row.
        if (piece > length - done) {
            piece = length - done;
        }
        if (piece == 0) {
            break;
        }
        WriteHex(text + 2 * done, columnText, piece);
        done += piece;
    }
    *appended = done;
    return true;
}
