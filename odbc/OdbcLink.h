// The plugin's one ODBC environment, connection and statement.
#ifndef ORVI_ODBC_ODBCLINK_H
#define ORVI_ODBC_ODBCLINK_H

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

class OdbcLink {
public:
    OdbcLink();
    // Makes no ODBC call: it runs at library unload, when the driver manager
    // may already be gone (and, on Windows, under the loader lock).
    virtual ~OdbcLink();

    // Connects to a data source with no user name or password. A link that
    // is connected disconnects first. 1 connected, 0 not; on failure
    // ErrorText() holds the first diagnostic of the attempt.
    std::int32_t Connect(const char* dataSource, std::uint32_t loginTimeoutSeconds);
    // Ends the connection and releases all three handles; nothing when not
    // connected.
    void Disconnect();
    // Lets go of all three handles without any ODBC call: in a forked copy
    // of the process they are the parent's, and releasing them would end
    // its connection.
    void Forget();
    // Closes any open cursor and runs sqlText directly. 1 executed, 0 not.
    std::int32_t Execute(const char* sqlText);
    // Writes the next row of the latest result into buffer as text (see the
    // .cpp for the rules) and returns its byte count, or -1 when no row was
    // fetched. buffer must hold capacity + 1 bytes.
    std::int32_t FetchRow(char* buffer, std::uint32_t capacity);
    // The last diagnostic message read; empty until the first one.
    const char* ErrorText() const { return errorText; }

private:
    OdbcLink(const OdbcLink&) = delete;
    OdbcLink& operator=(const OdbcLink&) = delete;

    void ReadStatementError();
    void KeepDiagnostic(SQLRETURN read, char* message);
    std::uint32_t AppendLongValue(char* text, std::uint32_t room, SQLUSMALLINT column,
                                  SQLRETURN firstResult);

    SQLHENV environment;
    SQLHDBC connection;
    SQLHSTMT statement;
    char errorText[513];
    char columnText[65536];
    SQLLEN columnLength;
};

#endif
