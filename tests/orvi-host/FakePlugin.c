/* A plugin library that misbehaves on request, for what the real plugin
   cannot be made to do: ORVI_FAKE_PLUGIN=null-object makes GetClassObject
   return no object, =start-fails makes Start give up after a progress line,
   =stop-fails makes Stop report a log not closed cleanly, =fetch-breaks makes
   the second FETCH log a broken-off result with a message of two lines, as
   the real plugin does when psqlODBC loses the server.
   =rows serves the rows that "EXEC" names, logging as the real plugin does,
   with failing FETCHes. The statement is a list of items separated by ';':
     TEXT       a row
     *N         N rows, "row-1" to "row-N"
     !MESSAGE   a FETCH that logs "! SQL Error: MESSAGE" and finds no row
     !MESSAGE=TEXT  the same, then gives the row TEXT
     @N=TEXT    the row TEXT logged with the count N, as the real plugin
                logs a value cut at a NUL byte (its text stops there, its
                count is the driver's length)
     #TEXT      the row TEXT logged with its line feeds as they are, no CR
                before them (a log the real plugin never writes)
     ^          a FETCH that writes no log line, as a full disk loses one
     ^PART      a FETCH that writes only PART of its line, with no line end
     ~N         a slow FETCH (below) that ends N milliseconds after the
                signal, then gives the row "slept"
   and a statement that begins with "~N;" makes a slow EXEC of the same
   kind. ORVI_FAKE_PLUGIN_START_MS=N makes Start slow the same way, as a slow
   connect is. ORVI_FAKE_PLUGIN_EMPTY_AT_EXEC=1 empties the log at the first
   EXEC, before its line is written, as a rotation (copytruncate) at that
   moment would. A slow call says "[in Start]", "[in EXEC]" or "[in FETCH]" on
   standard error when it begins, for a test to send its signal then, and
   waits for that signal; see Slow.
   In the other modes "EXEC" and "FETCH" log as the real plugin does for a
   statement without rows. It writes its log lines where the real plugin
   would. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include "orvi_plugin.h"

static char logPath[4096];
static char statement[65536];
static const char* nextItem = statement;
static unsigned long generated, toGenerate;
static int fetches;

/* One log line, each line feed in it stored as CR LF. */
static void LogLine(const char* line);
static void LogBytes(const char* bytes) {
    FILE* log = fopen(logPath, "ab");
    if (log != NULL) {
        fputs(bytes, log);
        fclose(log);
    }
}

static void LogLine(const char* line) {
    FILE* log = fopen(logPath, "ab");
    if (log != NULL) {
        for (const char* p = line; *p != '\0'; ++p) {
            if (*p == '\n') {
                fputc('\r', log);
            }
            fputc(*p, log);
        }
        fputs("\r\n", log);
        fclose(log);
    }
}

/* A call as slow as a driver busy with a request that a signal cannot cut
   short: it says "[in CALL]" on standard error, waits for the host to be
   sent a signal, says "[signalled]" once the host's handler has run, then
   takes the given milliseconds more, sleeping through further signals.
   Waiting for the signal, not for a fixed time, keeps a test's signal from
   coming after the call on a loaded machine. The signals are blocked from
   before "[in CALL]" until the wait, which lets them in: one sent at once
   still ends the wait. With no signal for a minute the call goes on. */
static void Slow(const char* call, unsigned long milliseconds) {
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    fprintf(stderr, "[in %s]\n", call);
    fflush(stderr);
    struct timespec left = {60, 0};
    if (pselect(0, NULL, NULL, NULL, &left, &before) < 0 && errno == EINTR) {
        fprintf(stderr, "[signalled]\n");
        fflush(stderr);
    }
    sigprocmask(SIG_SETMASK, &before, NULL);
    left.tv_sec = (time_t)(milliseconds / 1000);
    left.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0) {
    }
}

static int Mode(const char* name) {
    const char* mode = getenv("ORVI_FAKE_PLUGIN");
    return mode != NULL && strcmp(mode, name) == 0;
}

static void Exec(const char* sql) {
    static int emptied;
    char line[sizeof statement + 32];
    if (!emptied && getenv("ORVI_FAKE_PLUGIN_EMPTY_AT_EXEC") != NULL) {
        FILE* log = fopen(logPath, "wb");
        if (log != NULL) {
            fclose(log);
        }
        emptied = 1;
    }
    snprintf(line, sizeof line, "o Got request: %s", sql);
    LogLine(line);
    snprintf(statement, sizeof statement, "%s", sql);
    nextItem = statement;
    if (statement[0] == '~') {
        const char* end = strchr(statement, ';');
        Slow("EXEC", strtoul(statement + 1, NULL, 10));
        nextItem = end != NULL ? end + 1 : statement + strlen(statement);
    }
    generated = toGenerate = 0;
}

/* The next row into parameters, or "" at the end; logged as the plugin logs. */
static void Fetch(char* parameters) {
    char line[sizeof statement + 64];
    char row[sizeof statement];
    int found = 1;
    int bare = 0;
    long count = -2;
    row[0] = '\0';
    if (generated < toGenerate) {
        snprintf(row, sizeof row, "row-%lu", ++generated);
    } else if (*nextItem == '\0') {
        found = 0;
    } else {
        const char* end = strchr(nextItem, ';');
        size_t length = end != NULL ? (size_t)(end - nextItem) : strlen(nextItem);
        char item[sizeof statement];
        memcpy(item, nextItem, length);
        item[length] = '\0';
        nextItem += end != NULL ? length + 1 : length;
        if (item[0] == '*') {
            generated = 1;
            toGenerate = strtoul(item + 1, NULL, 10);
            snprintf(row, sizeof row, "row-1");
        } else if (item[0] == '^') {
            if (item[1] != '\0') {
                LogBytes(item + 1);
            }
            parameters[0] = '\0';
            return;
        } else if (item[0] == '#') {
            snprintf(row, sizeof row, "%s", item + 1);
            bare = 1;
        } else if (item[0] == '~') {
            Slow("FETCH", strtoul(item + 1, NULL, 10));
            snprintf(row, sizeof row, "slept");
        } else if (item[0] == '@') {
            char* text = strchr(item, '=');
            count = strtol(item + 1, NULL, 10);
            snprintf(row, sizeof row, "%s", text != NULL ? text + 1 : "");
        } else if (item[0] == '!') {
            char* text = strchr(item, '=');
            if (text != NULL) {
                *text++ = '\0';
                snprintf(row, sizeof row, "%s", text);
            } else {
                found = 0;
            }
            snprintf(line, sizeof line, "! SQL Error: %s", item + 1);
            LogLine(line);
        } else {
            snprintf(row, sizeof row, "%s", item);
        }
    }
    if (!found) {
        LogLine("o Empty set");
    }
    /* The host's string is its capacity; these tests keep rows within it. */
    snprintf(parameters, strlen(parameters) + 1, "%s", row);
    snprintf(line, sizeof line, "o Sent response (%ld bytes): %s",
             !found        ? -1L
             : count != -2 ? count
                           : (long)strlen(row),
             row);
    if (bare) {
        LogBytes(line);
        LogBytes("\r\n");
    } else {
        LogLine(line);
    }
}

static void* Destroy(OrviPlugin* self, unsigned int flags) {
    (void)flags;
    return self;
}

static int32_t Start(OrviPlugin* self, const char* directory) {
    (void)self;
    snprintf(logPath, sizeof logPath, "%s/orvi_odbc.txt", directory);
    FILE* log = fopen(logPath, "wb");
    if (log == NULL) {
        return 0;
    }
    fclose(log);
    if (getenv("ORVI_FAKE_PLUGIN_START_MS") != NULL) {
        Slow("Start", strtoul(getenv("ORVI_FAKE_PLUGIN_START_MS"), NULL, 10));
    }
    if (Mode("start-fails")) {
        LogLine("o Gave up.");
        return 0;
    }
    LogLine("o Connect successfull.");
    return 1;
}

static int32_t HandleRequest(OrviPlugin* self, intptr_t opaque, const char* name,
                             char* parameters) {
    (void)self;
    (void)opaque;
    if (Mode("rows") && strncmp(name, "EXEC", 4) == 0) {
        Exec(parameters);
    } else if (Mode("rows") && strncmp(name, "FETCH", 5) == 0) {
        Fetch(parameters);
    } else if (strncmp(name, "EXEC", 4) == 0) {
        char line[sizeof statement + 32];
        snprintf(line, sizeof line, "o Got request: %s", parameters);
        LogLine(line);
    } else if (strncmp(name, "FETCH", 5) == 0) {
        if (Mode("fetch-breaks")) {
            if (++fetches == 1 && parameters[0] != '\0') {
                parameters[0] = '1';
                parameters[1] = '\0';
                LogLine("o Sent response (1 bytes): 1");
                return 0;
            }
            LogLine("! SQL Error: FATAL: terminating connection;\nThe connection has been lost");
        }
        LogLine("o Empty set");
        LogLine("o Sent response (-1 bytes): ");
        parameters[0] = '\0';
    }
    return 0;
}

static int32_t Stop(OrviPlugin* self) {
    (void)self;
    LogLine("o Disconnecting from database.");
    return Mode("stop-fails") ? 0 : 1;
}

static const OrviPluginTable table = {Destroy, Start, HandleRequest, Stop};
static OrviPlugin plugin = {&table};

OrviPlugin* GetClassObject(void);
OrviPlugin* GetClassObject(void) {
    return Mode("null-object") ? NULL : &plugin;
}
