// The rows of the link's statement as the host's text: how each column is
// read (bound or with SQLGetData, and into how large a buffer), the row
// fetch, a cut value read again, and the row text itself.
#ifndef ORVI_ODBC_ROWREADER_H
#define ORVI_ODBC_ROWREADER_H

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

class OdbcLink;

// Part of OdbcLink, in static storage with it; it holds no handle of its
// own and its destruction makes no ODBC call.
class RowReader {
public:
    // owner is told of a row's failed reads (OdbcLink::NoteFailure).
    explicit RowReader(OdbcLink& owner);

    // Columns whose SQL type is kept from Execute; any later column is read
    // with the whole column buffer.
    static constexpr int kTypedColumns = 4096;
    // Columns that SQLFetch may fill itself, each with a buffer of its own
    // taken from kBindingBytes: kFixedFormBytes for numbers, dates and times,
    // kBoundTextBytes for text and binary data. A value longer than its
    // buffer is read again with SQLGetData.
    static constexpr int kBoundColumns = 256;
    static constexpr std::uint32_t kBoundTextBytes = 64;
    static constexpr std::uint32_t kBindingBytes = 32768;
    // A bound column whose value was cut in this many rows in a row is let go
    // and read with SQLGetData only (where the driver allows that before a
    // bound column): its values are longer than its buffer, and each would
    // be copied twice.
    static constexpr int kCutsBeforeUnbinding = 8;

    // A new connection's statement, and what its driver allows (read once).
    void Attach(SQLHDBC connection, SQLHSTMT newStatement);
    // The statement is gone (released, or a parent's in a child process):
    // no ODBC call.
    void Detach();
    // A new result with this many columns (at least 1): the bindings of the
    // one before are let go, and its columns described and bound anew.
    void ReadColumns(int columns);
    // Lets go of the bindings of the result before, for a result without
    // columns.
    void Unbind();
    // Moves to the next row: what SQLFetch returned.
    SQLRETURN Fetch();
    // Writes the current row of columns columns into buffer as text (see
    // the .cpp for the rules) and returns its byte count, at most capacity.
    std::uint32_t WriteRow(char* buffer, std::uint32_t capacity, int columns);

    // Whether column can be described, and its SQL type.
    static bool DescribesColumn(SQLHSTMT statement, int column, SQLSMALLINT* type = nullptr);

private:
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    void BindColumns(int typed);
    void AppendBoundValue(int slot, SQLUSMALLINT column, unsigned kind, char*& text,
                          std::uint32_t& room);
    void NoteCut(int slot, SQLUSMALLINT column);
    bool ReadValue(SQLRETURN got);
    void AppendValue(SQLUSMALLINT column, unsigned kind, char*& text, std::uint32_t& room);
    void AppendBinaryValue(SQLUSMALLINT column, char*& text, std::uint32_t& room);
    void AppendBitValue(SQLUSMALLINT column, char*& text, std::uint32_t& room);
    bool AppendLongValue(char* text, std::uint32_t length, SQLUSMALLINT column,
                         SQLRETURN firstResult, std::uint32_t* appended);
    bool AppendLongBinary(char* text, std::uint32_t length, SQLUSMALLINT column,
                          SQLRETURN firstResult, std::uint32_t* appended);

    OdbcLink& owner;
    SQLHSTMT statement;
    char columnText[65536];
    // Per column of the latest result: how small a buffer its SQL type lets
    // SQLGetData have (see ColumnKind.h), and its slot among the bound
    // columns, or -1 when it is read with SQLGetData only.
    unsigned char columnKind[kTypedColumns];
    short columnSlot[kTypedColumns];
    // Per connection, from the driver: whether SQLGetData may read a bound
    // column (SQL_GD_BOUND) and an unbound column before a bound one
    // (SQL_GD_ANY_COLUMN), and whether the driver hands over bytes where
    // ODBC asks for the character form of binary data (hex digits) and of
    // SQL_BIT ("0" or "1").
    bool getDataBound;
    bool getDataAnyColumn;
    bool binaryAsBytes;
    // The bound columns of the latest result, by slot: their count, where
    // each one's buffer starts in boundText and how long it is, the length
    // SQLFetch reported for each, and in how many rows in a row its value
    // was cut.
    int boundColumns;
    std::uint32_t boundAt[kBoundColumns];
    std::uint32_t boundBytes[kBoundColumns];
    SQLLEN boundLength[kBoundColumns];
    unsigned char boundCuts[kBoundColumns];
    char boundText[kBindingBytes];
};

#endif
