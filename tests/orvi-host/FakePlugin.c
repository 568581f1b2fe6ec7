/* A plugin library that misbehaves on request, for what the real plugin
   cannot be made to do: ORVI_FAKE_PLUGIN=null-object makes GetClassObject
   return no object, =start-fails makes Start give up after a progress line,
   =stop-fails makes Stop report a log not closed cleanly, =fetch-breaks makes
   the second FETCH log a broken-off result with a message of two lines, as
   the real plugin does when psqlODBC loses the server.
   It writes its log lines where the real plugin would. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvi_plugin.h"

static char logPath[4096];
static int fetches;

static void LogLine(const char* line) {
    FILE* log = fopen(logPath, "ab");
    if (log != NULL) {
        fprintf(log, "%s\r\n", line);
        fclose(log);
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
    const char* mode = getenv("ORVI_FAKE_PLUGIN");
    if (mode != NULL && strcmp(mode, "start-fails") == 0) {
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
    if (strncmp(name, "FETCH", 5) == 0) {
        const char* mode = getenv("ORVI_FAKE_PLUGIN");
        if (mode != NULL && strcmp(mode, "fetch-breaks") == 0) {
            if (++fetches == 1 && parameters[0] != '\0') {
                parameters[0] = '1';
                parameters[1] = '\0';
                LogLine("o Sent response (1 bytes): 1");
                return 0;
            }
            LogLine("! SQL Error: FATAL: terminating connection;\r\nThe connection has been lost");
            LogLine("o Empty set");
            LogLine("o Sent response (-1 bytes): ");
        }
        parameters[0] = '\0';
    }
    return 0;
}

static int32_t Stop(OrviPlugin* self) {
    (void)self;
    LogLine("o Disconnecting from database.");
    const char* mode = getenv("ORVI_FAKE_PLUGIN");
    return mode != NULL && strcmp(mode, "stop-fails") == 0 ? 0 : 1;
}

static const OrviPluginTable table = {Destroy, Start, HandleRequest, Stop};
static OrviPlugin plugin = {&table};

OrviPlugin* GetClassObject(void);
OrviPlugin* GetClassObject(void) {
    const char* mode = getenv("ORVI_FAKE_PLUGIN");
    return mode != NULL && strcmp(mode, "null-object") == 0 ? NULL : &plugin;
}
