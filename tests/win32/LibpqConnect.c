/*
 * Connects with libpq for Windows, the library that psqlODBC connects
 * through, with a connection string that holds no password, so that
 * libpq takes it from the account's password file as it would for the
 * plugin's data source. Loads the libpq.dll given by its path, so that no
 * other copy can answer.
 *
 *   orvi-libpq-connect LIBPQ-DLL CONNINFO
 *
 * Prints "connected as USER" (the server's current_user) and exits 0, or
 * prints libpq's message on one line and exits 1; 2 when libpq.dll cannot
 * be used.
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

typedef void* (*ConnectDb)(const char*);
typedef int (*Status)(const void*);
typedef char* (*ErrorMessage)(const void*);
typedef void (*Finish)(void*);
typedef void* (*Exec)(void*, const char*);
typedef int (*ResultStatus)(const void*);
typedef char* (*GetValue)(const void*, int, int);
typedef void (*Clear)(void*);

enum { connectionOk = 0, tuplesOk = 2 };

static FARPROC Symbol(HMODULE library, const char* name) {
    FARPROC symbol = GetProcAddress(library, name);
    if (symbol == NULL) {
        printf("libpq.dll has no %s\n", name);
        exit(2);
    }
    return symbol;
}

/* libpq's messages end with a line feed and may hold several lines. */
static void PrintLine(const char* text) {
    for (; *text != '\0'; ++text) {
        putchar(*text == '\n' || *text == '\r' ? ' ' : *text);
    }
    putchar('\n');
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: orvi-libpq-connect LIBPQ-DLL CONNINFO\n", stderr);
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        printf("cannot load %s: error %lu\n", argv[1], (unsigned long)GetLastError());
        return 2;
    }
    ConnectDb connectDb = (ConnectDb)(void (*)(void))Symbol(library, "PQconnectdb");
    Status status = (Status)(void (*)(void))Symbol(library, "PQstatus");
    ErrorMessage errorMessage = (ErrorMessage)(void (*)(void))Symbol(library, "PQerrorMessage");
    Finish finish = (Finish)(void (*)(void))Symbol(library, "PQfinish");
    Exec exec = (Exec)(void (*)(void))Symbol(library, "PQexec");
    ResultStatus resultStatus = (ResultStatus)(void (*)(void))Symbol(library, "PQresultStatus");
    GetValue getValue = (GetValue)(void (*)(void))Symbol(library, "PQgetvalue");
    Clear clear = (Clear)(void (*)(void))Symbol(library, "PQclear");

    void* connection = connectDb(argv[2]);
    int code = 1;
    if (connection != NULL && status(connection) == connectionOk) {
        void* result = exec(connection, "SELECT current_user");
        if (result != NULL && resultStatus(result) == tuplesOk) {
            printf("connected as %s\n", getValue(result, 0, 0));
            code = 0;
        } else {
            PrintLine(errorMessage(connection));
        }
        clear(result);
    } else {
        PrintLine(connection != NULL ? errorMessage(connection) : "out of memory");
    }
    finish(connection);
    return code;
}
