// The plugin's one ODBC environment, connection and statement.
#ifndef ORVI_ODBC_ODBCLINK_H
#define ORVI_ODBC_ODBCLINK_H

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

// Its destruction makes no ODBC call: that runs at library unload, when the
// driver manager may already be gone (and, on Windows, under the loader lock).
class OdbcLink {
public:
    OdbcLink();

    // Connects to a data source with no user name or password. A link that
    // is connected disconnects first. 1 connected, 0 not; on failure
    // ErrorText() holds the first diagnostic of the attempt.
    std::int32_t Connect(const char* dataSource, std::uint32_t loginTimeoutSeconds);
    // Ends the connection and releases all three handles; nothing when not
    // connected.
    void Disconnect();
    // Lets go of all three handles without any ODBC call: in a child
    // process they are its parent's, and releasing them would end the
    // parent's connection.
    void Abandon();
    // Closes any open cursor and runs sqlText directly. 1 executed, 0 not.
    // A statement that yields rows has its column count and types read here,
    // once for all the fetches of its result; a count that cannot be read
    // (too many columns) fails the statement.
    //
    // sqlText may be a batch of statements with a result each. The rows
    // FetchRow reads are those of the first result with columns; every other
    // result is passed over with PassOverResult, which the owner calls after
    // Execute (the results without columns before that one) and once that
    // result has ended or been left (all the results after it).
    std::int32_t Execute(const char* sqlText);
    // Moves on through the results of the latest statement that are not to
    // be fetched, until one of them has something to report: true, with
    // ErrorText() holding the failure of a statement of the batch or the
    // note of a result with rows that cannot be fetched. False when there is
    // nothing (more) to pass over: the rows to fetch are reached, or the
    // batch has no result left. The owner calls it until it returns false.
    bool PassOverResult();
    // Gives up the unread rows of the result being fetched, so that
    // PassOverResult goes on to the results after it (before the next
    // statement runs, and before the connection ends).
    void LeaveResult();
    // Writes the next row of the latest result into buffer as text (see the
    // .cpp for the rules) and returns its byte count, or -1 when no row was
    // fetched. buffer must hold capacity + 1 bytes; when capacity is 0 and
    // buffer is already empty, nothing is written to it.
    std::int32_t FetchRow(char* buffer, std::uint32_t capacity);
    // Whether the last FetchRow met a failed SQLFetch or SQLGetData (the end
    // of the rows and a statement without rows are not failures); ErrorText()
    // then holds the first failure's diagnostic. A failed SQLFetch also ends
    // the result: its cursor is closed, and every later FetchRow finds no
    // row, without a driver call, until the next Execute.
    bool FetchFailed() const { return fetchFailed; }
    // The last diagnostic message read; empty until the first one.
    const char* ErrorText() const { return errorText; }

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

private:
    OdbcLink(const OdbcLink&) = delete;
    OdbcLink& operator=(const OdbcLink&) = delete;

    // Where the latest statement's results stand (see PassOverResult).
    enum Batch : unsigned char {
        // No result left to see: none run, failed, or every result seen.
        kBatchOver,
        // At a result without columns; the rows to fetch not yet reached.
        kBeforeRows,
        // At the result FetchRow reads.
        kInRows,
        // That result ended or left; the results after it not yet seen.
        kAfterRows,
    };

    bool ReadDiagnostic(SQLSMALLINT handleType);
    void ReadDriverTraits();
    bool ReadResultColumns();
    void EndRows(SQLRETURN fetched);
    bool HasColumns();
    bool DescribesColumn(int column, SQLSMALLINT* type = nullptr);
    void BindColumns(int typed);
    void NoteFailure(const char* withoutDiagnostic);
    bool FetchNextRow();
    void AppendBoundValue(int slot, SQLUSMALLINT column, unsigned kind, char*& text,
                          std::uint32_t& room);
    void NoteCut(int slot, SQLUSMALLINT column);
    void AppendValue(SQLUSMALLINT column, unsigned kind, char*& text, std::uint32_t& room);
    void AppendBinaryValue(SQLUSMALLINT column, char*& text, std::uint32_t& room);
    bool AppendLongValue(char* text, std::uint32_t length, SQLUSMALLINT column,
                         SQLRETURN firstResult, std::uint32_t* appended);
    bool AppendLongBinary(char* text, std::uint32_t length, SQLUSMALLINT column,
                          SQLRETURN firstResult, std::uint32_t* appended);

    SQLHENV environment;
    SQLHDBC connection;
    SQLHSTMT statement;
    char errorText[513];
    char columnText[65536];
    // The latest result's column count, from Execute; kNoResult when there is
    // no result to fetch from (no statement run yet, a failed one, one that
    // yields no rows, a new connection).
    SQLSMALLINT resultColumns;
    bool fetchFailed;
    Batch batch;
    // The position of the current result in the latest statement's batch,
    // from 1.
    int resultNumber;
    // Per column of the latest result: how small a buffer its SQL type lets
    // SQLGetData have (see ColumnKind.h).
    unsigned char columnKind[kTypedColumns];
    // Per column of the latest result: its slot among the bound columns, or
    // -1 when it is read with SQLGetData only.
    short columnSlot[kTypedColumns];
    // Per connection, from the driver: whether SQLGetData may read a bound
    // column (SQL_GD_BOUND) and an unbound column before a bound one
    // (SQL_GD_ANY_COLUMN), and whether the driver hands over a binary
    // value's bytes where ODBC asks for their hex digits.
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
