// The plugin's one ODBC environment, connection and statement.
#ifndef ORVI_ODBC_ODBCLINK_H
#define ORVI_ODBC_ODBCLINK_H

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include "RowReader.h"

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
    // Writes the next row of the latest result into buffer as text (see
    // RowReader.cpp for the rules) and returns its byte count, or -1 when no row was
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
    static constexpr int kTypedColumns = RowReader::kTypedColumns;

private:
    OdbcLink(const OdbcLink&) = delete;
    OdbcLink& operator=(const OdbcLink&) = delete;
    // The row reader tells the link of a failed read (NoteFailure).
    friend class RowReader;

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
    bool ReadResultColumns();
    void EndRows(SQLRETURN fetched);
    bool HasColumns();
    void NoteFailure(const char* withoutDiagnostic);

    SQLHENV environment;
    SQLHDBC connection;
    SQLHSTMT statement;
    char errorText[513];
    // The latest result's column count, from Execute; kNoResult when there is
    // no result to fetch from (no statement run yet, a failed one, one that
    // yields no rows, a new connection).
    SQLSMALLINT resultColumns;
    bool fetchFailed;
    Batch batch;
    // The position of the current result in the latest statement's batch,
    // from 1.
    int resultNumber;
    // The rows of the current result, and how they are read.
    RowReader rows;
};

#endif
