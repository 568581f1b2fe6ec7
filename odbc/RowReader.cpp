#include "RowReader.h"

#include <cstdint>
#include <cstring>

#include "ColumnKind.h"
#include "OdbcLink.h"
#include "orvi_plugin.h"

namespace {

const std::uint32_t kColumnBytes = 65536;            // sizeof columnText
const std::uint32_t kPieceBytes = kColumnBytes - 1;  // text one SQLGetData call can return
const char kSeparator = static_cast<char>(ORVI_SEPARATOR);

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

// Kinds of the reader's own, kept in columnKind with those of ColumnKind.h,
// for a driver that hands over bytes where ODBC's character form is text.
// Binary data, whose character form is two hex digits a byte (MariaDB's
// driver hands over the bytes: a NUL inside ended the text there and a 0xAC
// byte passed for the separator): read as SQL_C_BINARY and written as hex
// digits by the plugin.
const unsigned char kHexBinary = kWholeBuffer + 1;
// SQL_BIT, whose character form is "0" or "1" (MariaDB's driver hands over
// BIT(1) as the byte 0x01 or a NUL, so a false flag looked like a NULL with
// a byte counted that was not in the text): read as SQL_C_BIT and written
// as "0" or "1". Wider bit strings are binary data to that driver.
const unsigned char kBitFlag = kWholeBuffer + 2;

// The length of a bound column's buffer, by its kind; 0 for a kind that is
// never bound. Numbers, dates and times get the least buffer that every
// driver here fills with the whole text and never with one fitted to it.
// Text and binary data, which drivers only cut, get a small one: a longer
// value is read again. Exact decimals and unknown types, whose text has no
// bound and may be fitted to the buffer, are not bound; nor are flags read
// as SQL_C_BIT: MariaDB's driver writes no length for a bound one, only for
// a NULL.
std::uint32_t BoundBytes(unsigned kind) {
    switch (kind) {
        case kFixedForm:
            return kFixedFormBytes;
        case kCutToFit:
        case kHexBinary:
            return RowReader::kBoundTextBytes;
        default:
            return 0;
    }
}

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

// A failed read of a row, in the plugin's own words when the driver has no
// diagnostic to give.
const char kGetDataFailedText[] = "SQLGetData failed and the driver gave no diagnostic";

}  // namespace

RowReader::RowReader(OdbcLink& link)
    : owner(link),
      statement(SQL_NULL_HSTMT),
      columnText(),
      columnKind(),
      columnSlot(),
      getDataBound(false),
      getDataAnyColumn(false),
      binaryAsBytes(false),
      boundColumns(0),
      boundAt(),
      boundBytes(),
      boundLength(),
      boundCuts(),
      boundText() {}

// Read once per connection. A driver that answers neither is taken at ODBC's
// least: SQLGetData never for a bound column and only after the last bound
// one (so nothing is bound), and its own character form for binary data.
void RowReader::Attach(SQLHDBC connection, SQLHSTMT newStatement) {
    statement = newStatement;
    boundColumns = 0;
    SQLUINTEGER extensions = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(connection, SQL_GETDATA_EXTENSIONS, &extensions,
                                  sizeof extensions, nullptr))) {
        extensions = 0;
    }
    getDataBound = (extensions & SQL_GD_BOUND) != 0;
    getDataAnyColumn = (extensions & SQL_GD_ANY_COLUMN) != 0;
    char name[64] = "";
    if (!SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DRIVER_NAME, name, sizeof name, nullptr))) {
        name[0] = '\0';
    }
    name[sizeof name - 1] = '\0';
    binaryAsBytes = HandsOverBinaryBytes(name);
}

void RowReader::Detach() {
    statement = SQL_NULL_HSTMT;
    boundColumns = 0;
}

void RowReader::Unbind() {
    if (boundColumns != 0) {
        SQLFreeStmt(statement, SQL_UNBIND);
        boundColumns = 0;
    }
}

// The columns of a new result: each one's kind from its SQL type (a column
// that cannot be described is read with the whole column buffer), then the
// bindings.
void RowReader::ReadColumns(int columns) {
    Unbind();
    const int typed = columns < kTypedColumns ? columns : kTypedColumns;
    for (int k = 1; k <= typed; ++k) {
        SQLSMALLINT type = SQL_UNKNOWN_TYPE;
        unsigned char kind = kWholeBuffer;
        if (DescribesColumn(statement, k, &type)) {
            kind = static_cast<unsigned char>(KindOf(type));
            if (binaryAsBytes && IsBinary(type)) {
                kind = kHexBinary;
            } else if (binaryAsBytes && type == SQL_BIT) {
                kind = kBitFlag;
            }
        }
        columnKind[k - 1] = kind;
        columnSlot[k - 1] = -1;
    }
    BindColumns(typed);
}

// Binds every column it can, each as its kind is read (SQL_C_CHAR, or
// SQL_C_BINARY for the bytes of kHexBinary) into a buffer of BoundBytes of
// its own: one SQLFetch then fills them all, without the driver manager's
// and the driver's work of one SQLGetData call each. A value longer than its
// buffer is read again whole with SQLGetData (AppendBoundValue), which needs
// SQL_GD_BOUND: without it nothing is bound. A driver without
// SQL_GD_ANY_COLUMN may refuse SQLGetData for an unbound column before a
// bound one, so there only a leading run of columns is bound: binding stops
// at the first column that is not bound (a kind that never is, a column the
// driver will not bind, no buffer left).
void RowReader::BindColumns(int typed) {
    if (!getDataBound) {
        return;
    }
    std::uint32_t used = 0;
    for (int k = 1; k <= typed; ++k) {
        const unsigned kind = columnKind[k - 1];
        const std::uint32_t bytes = BoundBytes(kind);
        bool bound = bytes != 0 && boundColumns < kBoundColumns && bytes <= kBindingBytes - used;
        if (bound) {
            const SQLSMALLINT target = kind == kHexBinary ? SQL_C_BINARY : SQL_C_CHAR;
            bound = SQL_SUCCEEDED(SQLBindCol(statement, static_cast<SQLUSMALLINT>(k), target,
                                             boundText + used, static_cast<SQLLEN>(bytes),
                                             &boundLength[boundColumns]));
        }
        if (!bound) {
            if (!getDataAnyColumn) {
                return;
            }
            continue;
        }
        columnSlot[k - 1] = static_cast<short>(boundColumns);
        boundAt[boundColumns] = used;
        boundBytes[boundColumns] = bytes;
        boundCuts[boundColumns] = 0;
        used += bytes;
        ++boundColumns;
    }
}

bool RowReader::DescribesColumn(SQLHSTMT statement, int column, SQLSMALLINT* type) {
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

// A bound column whose length the driver does not write is left out, not
// shown with the row before's.
SQLRETURN RowReader::Fetch() {
    for (int slot = 0; slot < boundColumns; ++slot) {
        boundLength[slot] = SQL_NULL_DATA;
    }
    return SQLFetch(statement);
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
std::uint32_t RowReader::WriteRow(char* buffer, std::uint32_t capacity, int columns) {
    std::uint32_t room = capacity;  // capacity less the byte count so far
    char* text = buffer;            // the text's end, never past the byte count
    for (int k = 1; k <= columns; ++k) {
        unsigned kind = kWholeBuffer;
        int slot = -1;
        if (k <= kTypedColumns) {
            kind = columnKind[k - 1];
            slot = columnSlot[k - 1];
        }
        if (slot >= 0) {
            AppendBoundValue(slot, static_cast<SQLUSMALLINT>(k), kind, text, room);
        } else if (kind == kHexBinary) {
            AppendBinaryValue(static_cast<SQLUSMALLINT>(k), text, room);
        } else if (kind == kBitFlag) {
            AppendBitValue(static_cast<SQLUSMALLINT>(k), text, room);
        } else {
            AppendValue(static_cast<SQLUSMALLINT>(k), kind, text, room);
        }
        if (k != columns && room != 0) {
            *text++ = kSeparator;
            --room;
        }
    }
    // With nothing written the text stays as the link emptied it (an empty
    // host string may be read-only).
    if (text != buffer) {
        *text = '\0';
    }
    return capacity - room;
}

// A bound value is whole when its length is below its buffer's. A length of
// the buffer's or more (a text's NUL did not fit, so it was cut, 01004),
// SQL_NO_TOTAL or any other negative length is a value the driver cut: it is
// read again, whole, from its first byte with SQLGetData (SQL_GD_BOUND), and
// then placed or left out like any value read that way. Only a cut value
// whose full length is known not to fit the room is left out unread.
void RowReader::AppendBoundValue(int slot, SQLUSMALLINT column, unsigned kind, char*& text,
                                 std::uint32_t& room) {
    const SQLLEN length = boundLength[slot];
    if (length == SQL_NULL_DATA) {
        boundCuts[slot] = 0;
        return;
    }
    const bool hex = kind == kHexBinary;
    if (length >= 0 && static_cast<std::uint64_t>(length) < boundBytes[slot]) {
        boundCuts[slot] = 0;
        const std::uint32_t whole = static_cast<std::uint32_t>(length);
        const char* value = boundText + boundAt[slot];
        if (hex) {
            if (whole <= room / 2) {
                WriteHex(text, value, whole);
                text += 2 * whole;
                room -= 2 * whole;
            }
        } else if (whole <= room) {
            bool endedAtNul = false;
            text += CopyText(text, value, whole, &endedAtNul);
            room -= whole;
        }
        return;
    }
    if (length < 0 || static_cast<std::uint64_t>(length) <= (hex ? room / 2 : room)) {
        if (hex) {
            AppendBinaryValue(column, text, room);
        } else {
            AppendValue(column, kind, text, room);
        }
    }
    NoteCut(slot, column);
}

// A column whose values keep being cut is let go: each of them would be
// copied into its buffer and then read again. The binding is dropped for
// the fetches after this one (this row's value has been read); until the
// result ends, the column is read with SQLGetData only. Where the driver
// allows SQLGetData only after the last bound column, the binding stays.
void RowReader::NoteCut(int slot, SQLUSMALLINT column) {
    if (boundCuts[slot] < kCutsBeforeUnbinding) {
        ++boundCuts[slot];
    }
    if (boundCuts[slot] < kCutsBeforeUnbinding || !getDataAnyColumn) {
        return;
    }
    if (SQL_SUCCEEDED(SQLBindCol(statement, column, SQL_C_CHAR, nullptr, 0, nullptr))) {
        columnSlot[column - 1] = -1;
    }
}

// Whether the first SQLGetData call of a value read it. A failed read
// leaves the buffer and the length with nothing trustworthy in them (maybe
// the previous column's): the value is left out. SQL_NO_DATA (the column was
// read already) comes with no diagnostic and is no failure of the result.
bool RowReader::ReadValue(SQLRETURN got) {
    if (SQL_SUCCEEDED(got)) {
        return true;
    }
    if (got != SQL_NO_DATA) {
        owner.NoteFailure(kGetDataFailedText);
    }
    return false;
}

void RowReader::AppendValue(SQLUSMALLINT column, unsigned kind, char*& text, std::uint32_t& room) {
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
    if (!ReadValue(got)) {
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
        owner.NoteFailure(kGetDataFailedText);
        return;
    }
    text += appended;
    room -= whole;
}

// A flag read as SQL_C_BIT, written in ODBC's character form of it: "1" or
// "0". MariaDB's driver hands over the byte the server sent: 0x00 or 0x01
// for a BIT(1) column, but the characters "0" and "1" for a flag that an
// expression yields (MIN, MAX, IF, COALESCE, CASE over such a column), with
// the same SQL type and size. So a "0" is a false flag too.
void RowReader::AppendBitValue(SQLUSMALLINT column, char*& text, std::uint32_t& room) {
    unsigned char flag = 0;
    SQLLEN length = SQL_NULL_DATA;
    const SQLRETURN got = SQLGetData(statement, column, SQL_C_BIT, &flag, 1, &length);
    if (!ReadValue(got)) {
        return;
    }
    if (length != SQL_NULL_DATA && room != 0) {
        *text++ = flag != 0 && flag != '0' ? '1' : '0';
        --room;
    }
}

// A binary value as two hex digits a byte: it fits when twice its length
// does, so it is asked for with a buffer of half the room (the value then
// fits the buffer too) up to the whole column buffer.
void RowReader::AppendBinaryValue(SQLUSMALLINT column, char*& text, std::uint32_t& room) {
    const std::uint32_t most = room / 2;  // the most bytes whose digits fit
    const std::uint32_t bufferLength = most < kColumnBytes ? most + 1 : kColumnBytes;
    SQLLEN length = SQL_NULL_DATA;
    const SQLRETURN got = SQLGetData(statement, column, SQL_C_BINARY, columnText,
                                     static_cast<SQLLEN>(bufferLength), &length);
    if (!ReadValue(got)) {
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
        owner.NoteFailure(kGetDataFailedText);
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
bool RowReader::AppendLongValue(char* text, std::uint32_t length, SQLUSMALLINT column,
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
bool RowReader::AppendLongBinary(char* text, std::uint32_t length, SQLUSMALLINT column,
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
