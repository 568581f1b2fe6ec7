/* What the driver manager hands a program that reads text the way the
   plugin does (SQLExecDirect, then SQLGetData into a char buffer) on the
   Windows ODBC stack: for each value, the return code, the length the
   driver manager reports and the bytes it wrote, in hex; first the
   process's ANSI code page. It connects to "vuk" with an empty user name
   and password, where the plugin passes none: wine 10's driver manager
   refuses a null user name for a driver with wide entry points, and this
   way the Unicode edition can still be measured.

     orvi-text-probe BUFFER-BYTES SQL...                                */
/* sql.h needs windows.h's types first. */
/* clang-format off */
#include <windows.h>
/* clang-format on */

#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>

static void Hex(const unsigned char* bytes, long length) {
    long i;
    for (i = 0; i < length; ++i)
        printf("%02X", bytes[i]);
}

int main(int argc, char** argv) {
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    SQLRETURN result;
    long bufferBytes;
    int i;
    static unsigned char buffer[200000];
    if (argc < 3) {
        fputs("usage: orvi-text-probe BUFFER-BYTES SQL...\n", stderr);
        return 2;
    }
    bufferBytes = atol(argv[1]);
    if (bufferBytes < 1 || bufferBytes > (long)sizeof buffer)
        return 2;
    printf("acp %u\n", GetACP());
    SQLAllocEnv(&environment);
    SQLAllocConnect(environment, &connection);
    result = SQLConnect(connection, (SQLCHAR*)"vuk", SQL_NTS, (SQLCHAR*)"", 0, (SQLCHAR*)"", 0);
    printf("connect %d\n", (int)result);
    if (!SQL_SUCCEEDED(result))
        return 1;
    SQLAllocStmt(connection, &statement);
    for (i = 2; i < argc; ++i) {
        SQLSMALLINT columns = 0;
        SQLFreeStmt(statement, SQL_CLOSE);
        result = SQLExecDirect(statement, (SQLCHAR*)argv[i], SQL_NTS);
        printf("exec %d\n", (int)result);
        if (!SQL_SUCCEEDED(result))
            continue;
        SQLNumResultCols(statement, &columns);
        while (SQL_SUCCEEDED(SQLFetch(statement))) {
            SQLUSMALLINT column;
            for (column = 1; column <= (SQLUSMALLINT)columns; ++column) {
                SQLLEN length = 0;
                long written;
                memset(buffer, 0xEE, sizeof buffer);
                result = SQLGetData(statement, column, SQL_C_CHAR, buffer, bufferBytes, &length);
                written = 0;
                while (written < bufferBytes && buffer[written] != 0)
                    ++written;
                printf("value %u rc %d length %ld bytes ", (unsigned)column, (int)result,
                       (long)length);
                if (written > 64) {
                    printf("(%ld bytes) ", written);
                    written = 16;
                }
                Hex(buffer, written);
                if (result == SQL_SUCCESS_WITH_INFO) {
                    SQLCHAR state[6] = "";
                    SQLINTEGER native = 0;
                    SQLCHAR message[256] = "";
                    SQLSMALLINT messageLength = 0;
                    SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, statement, state, &native, message,
                             sizeof message, &messageLength);
                    printf(" %s %s", state, message);
                }
                printf("\n");
            }
        }
    }
    SQLFreeStmt(statement, SQL_DROP);
    SQLDisconnect(connection);
    SQLFreeConnect(connection);
    SQLFreeEnv(environment);
    return 0;
}
