/*
 * A host for orvi plugins in plain C, as a host built elsewhere sees one: it
 * knows the exported name "GetClassObject" and the four table positions of
 * orvi_plugin.h, nothing of the C++ classes. It loads the library with
 * dlopen or LoadLibrary and runs one scenario:
 *
 *   orvi-test-host LIBRARY SCENARIO LOG-DIRECTORY ODBC-TRACE-FILE
 *
 * The ODBC trace file is where the driver manager records every call made
 * into it (the test driver turns tracing on); its size tells whether the
 * plugin called ODBC at all. Exit status 0 when every check held.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "orvi_plugin.h"

#ifdef _WIN32
#define PATH_SEPARATOR "\\"
#else
#define PATH_SEPARATOR "/"
#endif

static int failures = 0;
static const char* libraryPath;
static char logPath[1024];
static const char* tracePath;

static void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("FAILED: ", stdout);
    vprintf(format, args);
    fputs("\n", stdout);
    va_end(args);
    ++failures;
}

#define CHECK(condition)                                       \
    do {                                                       \
        if (!(condition))                                      \
            Fail("%s:%d: %s", __FILE__, __LINE__, #condition); \
    } while (0)

/* ---- the platform's library loader ---- */

#ifdef _WIN32
typedef HMODULE Library;

static Library LoadPlugin(void) {
    return LoadLibraryA(libraryPath);
}

static int UnloadPlugin(Library library) {
    return FreeLibrary(library) ? 1 : 0;
}

static OrviGetClassObject FindGetClassObject(Library library) {
    FARPROC symbol = GetProcAddress(library, "GetClassObject");
    return (OrviGetClassObject)(void (*)(void))symbol;
}

/* Whether the library is still mapped into the process. */
static int PluginIsLoaded(void) {
    HMODULE module = NULL;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, libraryPath, &module)
               ? 1
               : 0;
}
#else
typedef void* Library;

static Library LoadPlugin(void) {
    return dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
}

static int UnloadPlugin(Library library) {
    return dlclose(library) == 0 ? 1 : 0;
}

static OrviGetClassObject FindGetClassObject(Library library) {
    void* symbol = dlsym(library, "GetClassObject");
    OrviGetClassObject function = NULL;
    /* ISO C has no cast from an object pointer to a function pointer. */
    memcpy(&function, &symbol, sizeof function);
    return function;
}

static int PluginIsLoaded(void) {
    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_NOLOAD);
    if (library == NULL) {
        return 0;
    }
    dlclose(library);
    return 1;
}
#endif

/* ---- files ---- */

static char fileText[1 << 16];
static long fileLength;

/* Reads the whole file into fileText; -1 when it does not exist. */
static long ReadWhole(const char* path) {
    FILE* file = fopen(path, "rb");
    fileLength = -1;
    if (file != NULL) {
        fileLength = (long)fread(fileText, 1, sizeof fileText - 1, file);
        fclose(file);
        fileText[fileLength] = '\0';
    }
    return fileLength;
}

static long FileSize(const char* path) {
    FILE* file = fopen(path, "rb");
    long size = -1;
    if (file != NULL) {
        if (fseek(file, 0, SEEK_END) == 0) {
            size = ftell(file);
        }
        fclose(file);
    }
    return size;
}

/* How many lines of the file hold needle; -1 when it does not exist. */
static long LinesWith(const char* path, const char* needle) {
    char line[4096];
    long count = 0;
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return -1;
    while (fgets(line, sizeof line, file) != NULL) {
        if (strstr(line, needle) != NULL)
            ++count;
    }
    fclose(file);
    return count;
}

/* The trace is unixODBC's file, made at the first ODBC call; on the Windows
   ODBC stack (ORVI_TRACE_STYLE=wine) it is wine's +odbc channel, one line
   at each call's entry and one at its return. */
static int WineTrace(void) {
    const char* style = getenv("ORVI_TRACE_STYLE");
    return style != NULL && strcmp(style, "wine") == 0;
}

/* The ODBC functions' lines; ODBC32's own DllMain is traced as well, at
   every load and unload of the DLL, and is no call of the plugin's. */
static long WineTraceLines(void) {
    const long lines = LinesWith(tracePath, ":trace:odbc:SQL");
    return lines < 0 ? 0 : lines;
}

/* Something that grows with every ODBC call. */
static long TraceMark(void) {
    return WineTrace() ? WineTraceLines() : FileSize(tracePath);
}

static int NoOdbcCallTraced(void) {
    return WineTrace() ? WineTraceLines() == 0 : FileSize(tracePath) == -1;
}

/* The SQLDisconnect calls in the trace; unixODBC traces each one twice, at
   its entry and at its exit. */
static long DisconnectsTraced(void) {
    long lines;
    if (WineTrace())
        return LinesWith(tracePath, ":trace:odbc:SQLDisconnect (");
    lines = LinesWith(tracePath, "[SQLDisconnect.c]");
    return lines < 0 ? 0 : lines / 2;
}

static void PrintBytes(const char* label, const char* text, long length) {
    long i;
    printf("  %s (%ld bytes): \"", label, length);
    for (i = 0; i < length; ++i) {
        const unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            putchar(c);
        } else {
            printf("\\x%02X", c);
        }
    }
    puts("\"");
}

static void CheckFile(const char* path, const char* expected, const char* when) {
    const long length = (long)strlen(expected);
    if (ReadWhole(path) < 0) {
        Fail("%s: no log file %s", when, path);
        return;
    }
    if (fileLength != length || memcmp(fileText, expected, (size_t)length) != 0) {
        Fail("%s: the log differs", when);
        PrintBytes("expected", expected, length);
        PrintBytes("found", fileText, fileLength);
    }
}

static void CheckLog(const char* expected, const char* when) {
    CheckFile(logPath, expected, when);
}

/* Whether this process still holds the log file open. */
static int LogIsOpenHere(void) {
#ifdef _WIN32
    /* An open that shares nothing succeeds only once every other handle is
       closed. */
    HANDLE alone =
        CreateFileA(logPath, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (alone == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    CloseHandle(alone);
    return 0;
#else
    char real[PATH_MAX];
    char link[300];
    char target[PATH_MAX];
    int open = 0;
    DIR* fds = opendir("/proc/self/fd");
    struct dirent* entry;
    if (realpath(logPath, real) == NULL || fds == NULL) {
        if (fds != NULL)
            closedir(fds);
        return 0;
    }
    while ((entry = readdir(fds)) != NULL) {
        ssize_t n;
        snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        n = readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            if (strcmp(target, real) == 0)
                open = 1;
        }
    }
    closedir(fds);
    return open;
#endif
}

/* ---- the plugin, through its table ---- */

static OrviPlugin* plugin;
static char logDirectory[1024];

static int32_t Start(void) {
    return plugin->table->Start(plugin, logDirectory);
}

static int32_t Stop(void) {
    return plugin->table->Stop(plugin);
}

static int32_t Request(const char* name, char* parameters) {
    /* The host's own word; the plugin must not care what it is. */
    return plugin->table->HandleRequest(plugin, (intptr_t)0x5a5a5a5a, name, parameters);
}

static void Exec(const char* sql) {
    char text[1024];
    snprintf(text, sizeof text, "%s", sql);
    CHECK(Request("EXEC", text) == 0);
    CHECK(strcmp(text, sql) == 0);
}

/* FETCH into a string of capacity spaces; the row text must come back, and
   nothing may be written past the string's NUL. */
static void Fetch(size_t capacity, const char* expected) {
    char text[256];
    size_t i;
    memset(text, '#', sizeof text);
    memset(text, ' ', capacity);
    text[capacity] = '\0';
    CHECK(Request("FETCH", text) == 0);
    for (i = capacity + 1; i < sizeof text; ++i) {
        if (text[i] != '#') {
            Fail("FETCH(%u) wrote past the host's string", (unsigned)capacity);
            break;
        }
    }
    if (strcmp(text, expected) != 0) {
        Fail("FETCH(%u) returned the wrong row", (unsigned)capacity);
        PrintBytes("expected", expected, (long)strlen(expected));
        PrintBytes("found", text, (long)strlen(text));
    }
}

static Library library;

static void Load(void) {
    OrviGetClassObject getClassObject;
    library = LoadPlugin();
    if (library == NULL) {
        Fail("cannot load %s", libraryPath);
        return;
    }
    getClassObject = FindGetClassObject(library);
    if (getClassObject == NULL) {
        Fail("%s exports no GetClassObject", libraryPath);
        return;
    }
    plugin = getClassObject();
    CHECK(plugin != NULL);
}

/* Unloads and checks that the library really left the process. Unloaded
   while started, the plugin ends its connection. */
static void Unload(void) {
    CHECK(UnloadPlugin(library) == 1);
    CHECK(!PluginIsLoaded());
    plugin = NULL;
}

/* The descriptors (on Windows under wine: those of the wine process, which
   holds the database file and the driver's libraries) open in the process. */
static int DescriptorCount(void) {
    int count = 0;
#ifdef _WIN32
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA("Z:\\proc\\self\\fd\\*", &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return -1;
    do {
        if (entry.cFileName[0] != '.')
            ++count;
    } while (FindNextFileA(listing, &entry));
    FindClose(listing);
#else
    struct dirent* entry;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == NULL)
        return -1;
    while ((entry = readdir(fds)) != NULL) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(fds);
#endif
    return count;
}

/* ---- what the log must hold ---- */

#define LOG_CONNECTED "o Connect successfull.\r\n"
#define LOG_STOPPED "o Disconnecting from database.\r\n"
#define LOG_SELECT_ONE                                                   \
    "o Got request: SELECT 1, 'two'\r\no Sent response (5 bytes): 1\xAC" \
    "two\r\n"

static void SelectOne(void) {
    Exec("SELECT 1, 'two'");
    Fetch(10,
          "1\xAC"
          "two");
}

/* ---- scenarios ---- */

static void LoadUnload(void) {
    CHECK(NoOdbcCallTraced());
    Load();
    Unload();
    CHECK(ReadWhole(logPath) == -1);
    CHECK(NoOdbcCallTraced());
}

static void SameObject(void) {
    OrviGetClassObject getClassObject;
    OrviPlugin* first;
    Load();
    if (plugin == NULL)
        return;
    getClassObject = FindGetClassObject(library);
    first = getClassObject();
    CHECK(first != NULL);
    CHECK(getClassObject() == first);
    CHECK(Start() == 1);
    CHECK(getClassObject() == first);
    CHECK(getClassObject() == first);
    CHECK(Stop() == 1);
    CHECK(getClassObject() == first);
    CHECK(getClassObject() == first);
    CHECK(Stop() == 0);
    Unload();
    /* Unloading after Stop adds nothing. */
    CheckLog(LOG_CONNECTED LOG_STOPPED, "after unload");
}

static void Session(void) {
    Load();
    if (plugin == NULL)
        return;
    CHECK(Start() == 1);
    Exec("CREATE TABLE item (id INTEGER, name TEXT)");
    Exec("INSERT INTO item VALUES (1, 'one'), (2, NULL), (3, 'three')");
    Exec("SELECT id, name FROM item ORDER BY id");
    Fetch(20,
          "1\xAC"
          "one");
    Fetch(20, "2\xAC");
    /* Too small for 'three': the value is left out, the separator stays. */
    Fetch(4, "3\xAC");
    Fetch(20, "");
    /* Not a request: ignored, no log line. */
    {
        char text[] = "SELECT 1";
        CHECK(Request("PING", text) == 0);
    }
    Exec("SELECT '100%'");
    Fetch(10, "100%");
    CHECK(Stop() == 1);
    CHECK(!LogIsOpenHere());
    Unload();
    CheckLog(LOG_CONNECTED
             "o Got request: CREATE TABLE item (id INTEGER, name TEXT)\r\n"
             "o Got request: INSERT INTO item VALUES (1, 'one'), (2, NULL), (3, 'three')\r\n"
             "o Got request: SELECT id, name FROM item ORDER BY id\r\n"
             "o Sent response (5 bytes): 1\xAC"
             "one\r\n"
             "o Sent response (2 bytes): 2\xAC\r\n"
             "o Sent response (2 bytes): 3\xAC\r\n"
             "o Empty set\r\n"
             "o Sent response (-1 bytes): \r\n"
             "o Got request: SELECT '100~'\r\n"
             "o Sent response (4 bytes): 100~\r\n" LOG_STOPPED,
             "after the session");
}

/* Unloaded while started, the library writes the last line and closes the
   log. On Linux it also ends the connection. On Windows the unload runs
   under the loader lock, where the plugin makes no ODBC call: the
   connection is left behind (the host should have called Stop). */
static void UnloadWithoutStop(void) {
    Load();
    if (plugin == NULL)
        return;
    CHECK(Start() == 1);
    SelectOne();
    CheckLog(LOG_CONNECTED LOG_SELECT_ONE, "before unload");
    CHECK(LogIsOpenHere());
#ifdef _WIN32
    {
        /* Not one ODBC call from the moment the detach begins (the markers
           show where in wine's trace). */
        const long before = TraceMark();
        OutputDebugStringA("orvi-test-host: FreeLibrary begins");
        Unload();
        OutputDebugStringA("orvi-test-host: FreeLibrary returned");
        CHECK(TraceMark() == before);
    }
#else
    Unload();
#endif
    CheckLog(LOG_CONNECTED LOG_SELECT_ONE LOG_STOPPED, "after unload");
    CHECK(!LogIsOpenHere());
#ifdef _WIN32
    CHECK(DisconnectsTraced() == 0);
#else
    CHECK(DisconnectsTraced() == 1);
#endif
}

/* The process ends here, by exit(), with the plugin started and the
   library loaded; the check-exit scenario reads the log afterwards. */
static void ExitWithoutStop(void) {
    Load();
    if (plugin == NULL)
        return;
    CHECK(Start() == 1);
    SelectOne();
    fflush(stdout);
    exit(failures == 0 ? 0 : 1);
}

/* On Linux the exit ends the connection, as unloading does; at the end of
   a Windows process the driver's DLLs may be gone, and the connection is
   left to the process's end. */
static void CheckExit(void) {
    CheckLog(LOG_CONNECTED LOG_SELECT_ONE LOG_STOPPED, "after exit");
#ifdef _WIN32
    CHECK(DisconnectsTraced() == 0);
#else
    CHECK(DisconnectsTraced() == 1);
#endif
}

/* Run without a data source "vuk": Start fails after opening the log, and
   unloading still ends the log and makes no ODBC call. */
static void NoDataSource(void) {
    static const char connectError[] = "! Error while connecting to database: ";
    const char* lastLine;
    Load();
    if (plugin == NULL)
        return;
    CHECK(Start() == 0);
    Unload();
    if (ReadWhole(logPath) < (long)(sizeof connectError + sizeof LOG_STOPPED)) {
        Fail("no log file %s, or too short", logPath);
        return;
    }
    /* Two lines: the error, whose text is the driver manager's, and the
       last line. */
    lastLine = fileText + fileLength - (long)(sizeof LOG_STOPPED - 1);
    CHECK(strncmp(fileText, connectError, sizeof connectError - 1) == 0);
    CHECK(strcmp(lastLine, LOG_STOPPED) == 0);
    CHECK(strstr(fileText, "\r\n") + 2 == lastLine);
    if (failures != 0)
        PrintBytes("found", fileText, fileLength);
}

/* 200 rounds of load, Start, a query, and unload (on Linux without Stop,
   which the unload stands in for; on Windows after Stop, since an unload
   there leaves the connection to the host): each round ends its
   connection, so the process holds no more descriptors after them than
   after the first. Under wine the count also moves with wine's own
   descriptors, by some dozens either way; a connection left behind by every
   round would add at least 200 (its database file). */
static void UnloadRounds(void) {
    int round;
    int after;
    int first = -1;
    for (round = 0; round <= 200 && failures == 0; ++round) {
        Load();
        if (plugin == NULL)
            return;
        CHECK(Start() == 1);
        SelectOne();
#ifdef _WIN32
        CHECK(Stop() == 1);
#endif
        Unload();
        if (round == 0)
            first = DescriptorCount();
    }
    after = DescriptorCount();
    CHECK(DisconnectsTraced() == 201);
    CHECK(first > 0);
#ifdef _WIN32
    CHECK(after < first + 100);
#else
    CHECK(after == first);
#endif
    printf("descriptors after the first round: %d, after 200 more: %d\n", first, after);
}

#ifndef _WIN32
/* The log past 2 GiB, which a build with 32-bit file offsets cannot write:
   once started, the file is made 3 GiB long (sparse) from outside, and the
   plugin, which appends, must write its next lines beyond that. */
static void LargeLog(void) {
    const off_t large = (off_t)3 << 30;
    static const char tail[] = LOG_SELECT_ONE LOG_STOPPED;
    char found[sizeof tail];
    FILE* file;
    if (sizeof(off_t) < 8) {
        Fail("off_t has %u bytes", (unsigned)sizeof(off_t));
        return;
    }
    Load();
    if (plugin == NULL)
        return;
    CHECK(Start() == 1);
    CHECK(truncate(logPath, large) == 0);
    SelectOne();
    CHECK(Stop() == 1);
    Unload();
    file = fopen(logPath, "rb");
    CHECK(file != NULL);
    if (file != NULL) {
        CHECK(fseeko(file, 0, SEEK_END) == 0);
        CHECK(ftello(file) == large + (off_t)(sizeof tail - 1));
        CHECK(fseeko(file, large, SEEK_SET) == 0);
        memset(found, 0, sizeof found);
        CHECK(fread(found, 1, sizeof tail - 1, file) == sizeof tail - 1);
        CHECK(memcmp(found, tail, sizeof tail - 1) == 0);
        fclose(file);
    }
    remove(logPath);
}
#endif

/* The log's descriptor (on Windows: the handle behind the runtime's file
   descriptor, which host and DLL share in msvcrt) is not inherited by the
   programs the host starts. Returns how many open descriptors are the log. */
static int CountLogDescriptorsInherited(int* inherited) {
    int found = 0;
    int fd;
    *inherited = 0;
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION log;
    HANDLE byName =
        CreateFileA(logPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (byName == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(byName, &log))
        return -1;
    CloseHandle(byName);
    for (fd = 3; fd < 2048; ++fd) {
        BY_HANDLE_FILE_INFORMATION information;
        DWORD flags = 0;
        const HANDLE handle = (HANDLE)_get_osfhandle(fd);
        if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information))
            continue;
        if (information.nFileIndexLow == log.nFileIndexLow &&
            information.nFileIndexHigh == log.nFileIndexHigh &&
            information.dwVolumeSerialNumber == log.dwVolumeSerialNumber) {
            ++found;
            if (GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0)
                ++*inherited;
        }
    }
#else
    struct stat log;
    if (stat(logPath, &log) != 0)
        return -1;
    for (fd = 3; fd < 1024; ++fd) {
        struct stat information;
        if (fstat(fd, &information) == 0 && information.st_dev == log.st_dev &&
            information.st_ino == log.st_ino) {
            ++found;
            if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
                ++*inherited;
        }
    }
#endif
    return found;
}

static void LogNotInherited(void) {
    int inherited = 0;
    Load();
    if (plugin == NULL)
        return;
    CHECK(Start() == 1);
    CHECK(CountLogDescriptorsInherited(&inherited) == 1);
    CHECK(inherited == 0);
    CHECK(Stop() == 1);
    Unload();
}

static OrviPlugin* seenByThread;

#ifdef _WIN32
static DWORD WINAPI ThreadMain(LPVOID unused) {
    (void)unused;
    seenByThread = FindGetClassObject(library)();
    return 0;
}

static void RunThread(void) {
    HANDLE thread = CreateThread(NULL, 0, ThreadMain, NULL, 0, NULL);
    CHECK(thread != NULL);
    if (thread != NULL) {
        CHECK(WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0);
        CloseHandle(thread);
    }
}
#else
static void* ThreadMain(void* unused) {
    (void)unused;
    seenByThread = FindGetClassObject(library)();
    return NULL;
}

static void RunThread(void) {
    pthread_t thread;
    CHECK(pthread_create(&thread, NULL, ThreadMain, NULL) == 0);
    CHECK(pthread_join(thread, NULL) == 0);
}
#endif

/* A thread that begins and ends while the plugin is started (on Windows the
   library sees its attach and detach) leaves log and connection alone. */
static void HostThread(void) {
    long traceBefore;
    Load();
    if (plugin == NULL)
        return;
    CHECK(Start() == 1);
    SelectOne();
    traceBefore = TraceMark();
    RunThread();
    CHECK(seenByThread == plugin);
    CHECK(TraceMark() == traceBefore);
    CheckLog(LOG_CONNECTED LOG_SELECT_ONE, "after the thread");
    CHECK(LogIsOpenHere());
    SelectOne();
    CHECK(Stop() == 1);
    Unload();
    CheckLog(LOG_CONNECTED LOG_SELECT_ONE LOG_SELECT_ONE LOG_STOPPED, "after unload");
}

/* Four threads that loop over an EXEC and two FETCHes each, at the same time
   and with no lock of their own: the plugin takes their calls one at a
   time. They share its one statement, so a thread may read another's row
   or find none left; but every row is one that some thread's statement
   gives, whole, and every line of the log is whole. */
#define WORKERS 4
#define WORKER_ROUNDS 200

static int workerFailures[WORKERS];

/* Whether text is "thread D\xACround N". */
static int IsWorkerRow(const char* text) {
    unsigned thread = 0;
    unsigned round = 0;
    int used = 0;
    return sscanf(text, "thread %1u\xACround %u%n", &thread, &round, &used) == 2 &&
           thread < WORKERS && text[used] == '\0';
}

static void WorkerLoop(int worker) {
    int round;
    for (round = 0; round < WORKER_ROUNDS; ++round) {
        char sql[64];
        int fetch;
        snprintf(sql, sizeof sql, "SELECT 'thread %d', 'round %d'", worker, round);
        Request("EXEC", sql);
        for (fetch = 0; fetch < 2; ++fetch) {
            char text[41];
            memset(text, ' ', 40);
            text[40] = '\0';
            Request("FETCH", text);
            if (text[0] != '\0' && !IsWorkerRow(text)) {
                ++workerFailures[worker];
            }
        }
    }
}

#ifdef _WIN32
static DWORD WINAPI WorkerMain(LPVOID worker) {
    WorkerLoop((int)(intptr_t)worker);
    return 0;
}
#else
static void* WorkerMain(void* worker) {
    WorkerLoop((int)(intptr_t)worker);
    return NULL;
}
#endif

/* Each line of the log, checked against the lines a session of the workers
   writes; counts the requests and responses. */
static void CheckWorkersLog(void) {
    char line[256];
    long lines = 0;
    long requests = 0;
    long responses = 0;
    FILE* file = fopen(logPath, "rb");
    CHECK(file != NULL);
    if (file == NULL)
        return;
    while (fgets(line, sizeof line, file) != NULL) {
        const size_t length = strlen(line);
        unsigned thread = 0;
        unsigned round = 0;
        int count = 0;
        int used = 0;
        int whole = 0;
        ++lines;
        if (length < 2 || strcmp(line + length - 2, "\r\n") != 0) {
            Fail("line %ld has no CR LF: %s", lines, line);
            continue;
        }
        line[length - 2] = '\0';
        if (strcmp(line, "o Connect successfull.") == 0 || strcmp(line, "o Empty set") == 0 ||
            strcmp(line, "o Disconnecting from database.") == 0) {
            whole = 1;
        } else if (strcmp(line, "o Sent response (-1 bytes): ") == 0) {
            whole = 1;
            ++responses;
        } else if (sscanf(line, "o Got request: SELECT 'thread %1u', 'round %u'%n", &thread, &round,
                          &used) == 2) {
            whole = line[used] == '\0';
            ++requests;
        } else if (sscanf(line, "o Sent response (%d bytes): %n", &count, &used) == 1 && used > 0) {
            whole = IsWorkerRow(line + used) && (size_t)count == strlen(line + used);
            ++responses;
        }
        if (!whole) {
            Fail("line %ld is not whole: %s", lines, line);
        }
    }
    fclose(file);
    CHECK(requests == WORKERS * WORKER_ROUNDS);
    CHECK(responses == 2 * WORKERS * WORKER_ROUNDS);
    printf("%ld log lines, %ld requests, %ld responses\n", lines, requests, responses);
}

static void HostThreads(void) {
    int worker;
#ifdef _WIN32
    HANDLE threads[WORKERS];
#else
    pthread_t threads[WORKERS];
#endif
    Load();
    if (plugin == NULL)
        return;
    CHECK(Start() == 1);
    for (worker = 0; worker < WORKERS; ++worker) {
#ifdef _WIN32
        threads[worker] = CreateThread(NULL, 0, WorkerMain, (LPVOID)(intptr_t)worker, 0, NULL);
        CHECK(threads[worker] != NULL);
#else
        CHECK(pthread_create(&threads[worker], NULL, WorkerMain, (void*)(intptr_t)worker) == 0);
#endif
    }
    for (worker = 0; worker < WORKERS; ++worker) {
#ifdef _WIN32
        CHECK(WaitForSingleObject(threads[worker], INFINITE) == WAIT_OBJECT_0);
        CloseHandle(threads[worker]);
#else
        CHECK(pthread_join(threads[worker], NULL) == 0);
#endif
        if (workerFailures[worker] != 0)
            Fail("thread %d got %d rows that are not whole", worker, workerFailures[worker]);
    }
    CHECK(Stop() == 1);
    Unload();
    CheckWorkersLog();
}

/* An administrator's rotation: the log is renamed while the plugin holds it
   open. The rename succeeds (on Windows the log is opened with delete
   sharing), the plugin goes on writing into the renamed file until it stops,
   and the next Start makes a new log under the old name. */
static void RenameWhileOpen(void) {
    char rotated[sizeof logPath + 8];
    snprintf(rotated, sizeof rotated, "%s.1", logPath);
    Load();
    if (plugin == NULL)
        return;
    CHECK(Start() == 1);
    SelectOne();
#ifdef _WIN32
    CHECK(MoveFileA(logPath, rotated));
#else
    CHECK(rename(logPath, rotated) == 0);
#endif
    SelectOne();
    CHECK(ReadWhole(logPath) == -1);
    CHECK(Stop() == 1);
    CheckFile(rotated, LOG_CONNECTED LOG_SELECT_ONE LOG_SELECT_ONE LOG_STOPPED,
              "after the rotation");
    CHECK(ReadWhole(logPath) == -1);
    CHECK(Start() == 1);
    SelectOne();
    CHECK(Stop() == 1);
    Unload();
    CheckLog(LOG_CONNECTED LOG_SELECT_ONE LOG_STOPPED, "the new log");
    CheckFile(rotated, LOG_CONNECTED LOG_SELECT_ONE LOG_SELECT_ONE LOG_STOPPED, "the old log");
}

static const struct {
    const char* name;
    void (*run)(void);
} scenarios[] = {
    {"rename-while-open", RenameWhileOpen},
    {"load-unload", LoadUnload},
    {"same-object", SameObject},
    {"session", Session},
    {"unload-without-stop", UnloadWithoutStop},
    {"exit-without-stop", ExitWithoutStop},
    {"check-exit", CheckExit},
    {"thread", HostThread},
    {"threads", HostThreads},
    {"no-data-source", NoDataSource},
    {"unload-rounds", UnloadRounds},
    {"log-not-inherited", LogNotInherited},
#ifndef _WIN32
    {"large-log", LargeLog},
#endif
};

int main(int argc, char** argv) {
    size_t i;
    if (argc != 5) {
        fputs("usage: orvi-test-host LIBRARY SCENARIO LOG-DIRECTORY ODBC-TRACE-FILE\n", stderr);
        return 2;
    }
    libraryPath = argv[1];
    snprintf(logDirectory, sizeof logDirectory, "%s", argv[3]);
    snprintf(logPath, sizeof logPath, "%s" PATH_SEPARATOR "orvi_odbc.txt", argv[3]);
    tracePath = argv[4];
    for (i = 0; i < sizeof scenarios / sizeof scenarios[0]; ++i) {
        if (strcmp(argv[2], scenarios[i].name) == 0) {
            scenarios[i].run();
            if (failures == 0)
                printf("%s: passed\n", argv[2]);
            return failures == 0 ? 0 : 1;
        }
    }
    fprintf(stderr, "unknown scenario %s\n", argv[2]);
    return 2;
}
