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
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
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

static char fileText[1 << 22];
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

#ifdef _WIN32
typedef LONG(WINAPI* QueryObjectFunction)(HANDLE, int, void*, ULONG, ULONG*);

/* What NtQueryObject's ObjectBasicInformation (class 0) begins with. */
typedef struct {
    ULONG attributes;
    ACCESS_MASK grantedAccess;
    ULONG rest[12];
} ObjectBasicInformation;

/* The access a handle was opened with; 0 when it cannot be told. */
static ACCESS_MASK GrantedAccess(HANDLE handle) {
    ObjectBasicInformation information;
    const QueryObjectFunction query = (QueryObjectFunction)(void (*)(void))GetProcAddress(
        GetModuleHandleA("ntdll.dll"), "NtQueryObject");
    if (query == NULL || query(handle, 0, &information, sizeof information, NULL) != 0)
        return 0;
    return information.grantedAccess;
}
#endif

/* The log's descriptor (on Windows: its handle) is not inherited by the
   programs the host starts, and can only append: on Windows a handle with
   FILE_APPEND_DATA and without FILE_WRITE_DATA, whose every write goes to
   the file's end in one step, on POSIX a descriptor with O_APPEND. Returns
   how many open descriptors (handles) are the log; *inherited and
   *overwriting count those that are inherited, and those that could write
   anywhere but at the end. */
static int CountLogDescriptors(int* inherited, int* overwriting) {
    int found = 0;
    *inherited = 0;
    *overwriting = 0;
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION log;
    uintptr_t value;
    HANDLE byName =
        CreateFileA(logPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (byName == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(byName, &log))
        return -1;
    CloseHandle(byName);
    /* Handles are multiples of 4; a process of this size holds far fewer
       than 16,384 of them. */
    for (value = 4; value < 0x10000; value += 4) {
        BY_HANDLE_FILE_INFORMATION information;
        DWORD flags = 0;
        const HANDLE handle = (HANDLE)value;
        if (!GetFileInformationByHandle(handle, &information))
            continue;
        if (information.nFileIndexLow == log.nFileIndexLow &&
            information.nFileIndexHigh == log.nFileIndexHigh &&
            information.dwVolumeSerialNumber == log.dwVolumeSerialNumber) {
            const ACCESS_MASK access = GrantedAccess(handle);
            ++found;
            if (GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0)
                ++*inherited;
            if ((access & FILE_WRITE_DATA) != 0 || (access & FILE_APPEND_DATA) == 0)
                ++*overwriting;
        }
    }
#else
    struct stat log;
    int fd;
    if (stat(logPath, &log) != 0)
        return -1;
    for (fd = 3; fd < 1024; ++fd) {
        struct stat information;
        if (fstat(fd, &information) == 0 && information.st_dev == log.st_dev &&
            information.st_ino == log.st_ino) {
            ++found;
            if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
                ++*inherited;
            if ((fcntl(fd, F_GETFL) & O_APPEND) == 0)
                ++*overwriting;
        }
    }
#endif
    return found;
}

static void LogNotInherited(void) {
    int inherited = 0;
    int overwriting = 0;
    Load();
    if (plugin == NULL)
        return;
    CHECK(Start() == 1);
    CHECK(CountLogDescriptors(&inherited, &overwriting) == 1);
    CHECK(inherited == 0);
    CHECK(overwriting == 0);
    CHECK(Stop() == 1);
    Unload();
}

/* ---- other processes on the same log ---- */

static const char* hostPath;
static char flagPath[1100];
/* Made by the emptier once it has emptied the log a few times. */
static char readyPath[1100];

/* Windows under wine, whose append-only handles write at the size the file
   had a moment before: there a write can still land past the end of a file
   emptied in that moment, or on another process's line. */
static int UnderWine(void) {
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != NULL;
#else
    return 0;
#endif
}

static int FileExists(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file != NULL)
        fclose(file);
    return file != NULL;
}

static void MakeFile(const char* path) {
    FILE* file = fopen(path, "wb");
    CHECK(file != NULL);
    if (file != NULL)
        fclose(file);
}

static unsigned long Milliseconds(void) {
#ifdef _WIN32
    return GetTickCount();
#else
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned long)now.tv_sec * 1000ul + (unsigned long)(now.tv_nsec / 1000000);
#endif
}

static void SleepMilliseconds(unsigned int milliseconds) {
#ifdef _WIN32
    Sleep(milliseconds);
#else
    struct timespec pause;
    pause.tv_sec = 0;
    pause.tv_nsec = (long)milliseconds * 1000000l;
    nanosleep(&pause, NULL);
#endif
}

#ifdef _WIN32
typedef HANDLE Child;
#define NO_CHILD NULL
#else
typedef pid_t Child;
#define NO_CHILD ((pid_t)-1)
#endif

/* Runs another scenario of this host in a process of its own. */
static Child Spawn(const char* scenario) {
#ifdef _WIN32
    char self[MAX_PATH];
    char command[4096];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    if (GetModuleFileNameA(NULL, self, sizeof self) == 0)
        return NO_CHILD;
    snprintf(command, sizeof command, "\"%s\" \"%s\" %s \"%s\" \"%s\"", self, libraryPath, scenario,
             logDirectory, tracePath);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process))
        return NO_CHILD;
    CloseHandle(process.hThread);
    return process.hProcess;
#else
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", hostPath, libraryPath, scenario, logDirectory, tracePath,
              (char*)NULL);
        _exit(127);
    }
    return child < 0 ? NO_CHILD : child;
#endif
}

/* The child's exit status, -1 when it did not end within two minutes. */
static int WaitFor(Child child) {
#ifdef _WIN32
    DWORD code = (DWORD)-1;
    if (WaitForSingleObject(child, 120000) != WAIT_OBJECT_0 || !GetExitCodeProcess(child, &code))
        code = (DWORD)-1;
    CloseHandle(child);
    return (int)code;
#else
    int status = 0;
    int waited;
    for (waited = 0; waited < 1200; ++waited) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        SleepMilliseconds(100);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
#endif
}

/* What a stretch of the log holds: its NUL bytes, its lines, and those of
   its lines that are not one whole line the plugin writes. */
typedef struct {
    long nuls;
    long lines;
    long torn;
    long requests[3]; /* of 'a', 'b', 'r' */
    long responses[3];
} LogCount;

static int Tag(char tag) {
    return tag == 'a' ? 0 : tag == 'b' ? 1 : 2;
}

/* A whole line as the plugin writes it for the requests of these
   scenarios: "SELECT 'r000123'" and its row. */
static int CountLine(const char* line, size_t length, LogCount* count) {
    char tag = 0;
    int number = -1;
    char rebuilt[128];
    if ((length == 22 && memcmp(line, "o Connect successfull.", 22) == 0) ||
        (length == 30 && memcmp(line, "o Disconnecting from database.", 30) == 0))
        return 1;
    if (length < sizeof rebuilt) {
        char text[128];
        memcpy(text, line, length);
        text[length] = '\0';
        if (sscanf(text, "o Got request: SELECT '%c%6d'", &tag, &number) == 2) {
            snprintf(rebuilt, sizeof rebuilt, "o Got request: SELECT '%c%06d'", tag, number);
            if (strcmp(rebuilt, text) == 0) {
                ++count->requests[Tag(tag)];
                return 1;
            }
        } else if (sscanf(text, "o Sent response (7 bytes): %c%6d", &tag, &number) == 2) {
            snprintf(rebuilt, sizeof rebuilt, "o Sent response (7 bytes): %c%06d", tag, number);
            if (strcmp(rebuilt, text) == 0) {
                ++count->responses[Tag(tag)];
                return 1;
            }
        }
    }
    return 0;
}

/* Counts text into count. A run of NUL bytes is passed over (it is counted,
   and the line after it is checked on its own). A last line without its
   CR LF is torn unless cutMayEnd: a copy taken while a line was being
   written. */
static void CountLog(const char* text, long length, int cutMayEnd, LogCount* count) {
    long at = 0;
    while (at < length) {
        long end = at;
        if (text[at] == '\0') {
            ++count->nuls;
            ++at;
            continue;
        }
        while (end < length && text[end] != '\0' &&
               !(text[end] == '\r' && end + 1 < length && text[end + 1] == '\n'))
            ++end;
        if (end == length && cutMayEnd)
            break;
        ++count->lines;
        if (end == length || text[end] == '\0' ||
            !CountLine(text + at, (size_t)(end - at), count)) {
            ++count->torn;
            if (count->torn <= 3)
                PrintBytes("not a whole line", text + at, end - at);
        }
        at = end == length || text[end] == '\0' ? end : end + 2;
    }
}

static char copyText[1 << 22];

/* Copies the log and empties it, as logrotate's copytruncate does (and
   PowerShell's Copy-Item and Clear-Content): returns the length copied, -1
   when the log could not be opened. */
static long CopyAndEmpty(void) {
    long length = 0;
#ifdef _WIN32
    DWORD got = 0;
    HANDLE file = CreateFileA(logPath, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    while (
        length < (long)sizeof copyText &&
        ReadFile(file, copyText + length, (DWORD)(sizeof copyText - (size_t)length), &got, NULL) &&
        got > 0)
        length += (long)got;
    SetFilePointer(file, 0, NULL, FILE_BEGIN);
    SetEndOfFile(file);
    CloseHandle(file);
#else
    ssize_t got;
    const int file = open(logPath, O_RDWR);
    if (file < 0)
        return -1;
    while (length < (long)sizeof copyText &&
           (got = read(file, copyText + length, sizeof copyText - (size_t)length)) > 0)
        length += (long)got;
    CHECK(ftruncate(file, 0) == 0);
    close(file);
#endif
    return length;
}

/* Run by CopyTruncate in a process of its own: every 2 ms, until the flag
   file appears (at most 60 s, 30,000 rounds), the log is copied and
   emptied. The figures go to emptier.txt in the log's directory. */
static void Emptier(void) {
    LogCount count;
    long emptyings = 0;
    long holes = 0;
    const unsigned long began = Milliseconds();
    char results[1100];
    FILE* file;
    memset(&count, 0, sizeof count);
    while (!FileExists(flagPath) && emptyings < 30000 && Milliseconds() - began < 60000) {
        const long nulsBefore = count.nuls;
        const long length = CopyAndEmpty();
        if (length >= 0) {
            if (++emptyings == 20)
                MakeFile(readyPath);
            CountLog(copyText, length, 1, &count);
            if (count.nuls != nulsBefore)
                ++holes;
        }
        SleepMilliseconds(2);
    }
    snprintf(results, sizeof results, "%s" PATH_SEPARATOR "emptier.txt", logDirectory);
    file = fopen(results, "wb");
    CHECK(file != NULL);
    if (file != NULL) {
        fprintf(file, "%ld %ld %ld %ld %ld\n", emptyings, holes, count.nuls, count.lines,
                count.torn);
        fclose(file);
    }
}

/* SELECT 'x000123' and its row, rounds times or for at most 30 s; returns
   the rounds run. */
static int RunRounds(char tag, int rounds) {
    const unsigned long began = Milliseconds();
    int n;
    for (n = 0; n < rounds && failures == 0 && Milliseconds() - began < 30000; ++n) {
        char sql[32];
        char row[16];
        snprintf(row, sizeof row, "%c%06d", tag, n);
        snprintf(sql, sizeof sql, "SELECT '%s'", row);
        Exec(sql);
        Fetch(20, row);
    }
    return n;
}

/* Another process copies and empties the log every 2 ms while the host
   runs requests (a rotation by copytruncate at its most eager): no copy
   and not the log itself holds a NUL byte, and every line is whole. */
static void CopyTruncate(void) {
    Child emptier;
    LogCount count;
    long emptyings = -1, holes = -1, nuls = -1, lines = -1, torn = -1;
    int rounds;
    unsigned long began;
    char results[1100];
    FILE* file;
    Load();
    if (plugin == NULL)
        return;
    remove(flagPath);
    remove(readyPath);
    CHECK(Start() == 1);
    began = Milliseconds();
    emptier = Spawn("emptier");
    CHECK(emptier != NO_CHILD);
    if (emptier == NO_CHILD)
        return;
    rounds = RunRounds('r', 3000);
    /* An emptier slow to start (a process under wine on a busy machine takes
       seconds) must still find requests to overlap with. */
    while (!FileExists(readyPath) && failures == 0 && Milliseconds() - began < 60000)
        rounds += RunRounds('r', 100);
    MakeFile(flagPath);
    CHECK(WaitFor(emptier) == 0);
    CHECK(Stop() == 1);
    Unload();
    snprintf(results, sizeof results, "%s" PATH_SEPARATOR "emptier.txt", logDirectory);
    file = fopen(results, "rb");
    CHECK(file != NULL);
    if (file != NULL) {
        CHECK(fscanf(file, "%ld %ld %ld %ld %ld", &emptyings, &holes, &nuls, &lines, &torn) == 5);
        fclose(file);
    }
    memset(&count, 0, sizeof count);
    ReadWhole(logPath);
    CountLog(fileText, fileLength, 0, &count);
    printf(
        "%d rounds; %ld emptyings, %ld of them followed by NUL bytes (%ld in all); "
        "%ld lines copied, %ld torn; left in the log %ld lines, %ld torn, %ld NUL bytes\n",
        rounds, emptyings, holes, nuls, lines, torn, count.lines, count.torn, count.nuls);
    CHECK(rounds > 100);
    CHECK(emptyings > 10);
    CHECK(torn == 0);
    CHECK(count.torn == 0);
    if (UnderWine()) {
        printf("under wine: NUL bytes are not counted as a failure\n");
    } else {
        CHECK(holes == 0);
        CHECK(nuls == 0);
        CHECK(count.nuls == 0);
    }
}

/* Run by TwoWriters in a process of its own: a second host on the same
   directory, whose Start empties the log the first host is writing. */
static void SecondWriter(void) {
    Load();
    if (plugin == NULL)
        return;
    CHECK(Start() == 1);
    MakeFile(flagPath);
    CHECK(RunRounds('b', 3000) == 3000);
    CHECK(Stop() == 1);
    Unload();
}

/* Two hosts log into one directory at the same time, 3,000 requests each:
   every line of both is in the log, whole, with no NUL byte. */
static void TwoWriters(void) {
    Child second;
    LogCount count;
    int rounds;
    int waited;
    int status;
    Load();
    if (plugin == NULL)
        return;
    remove(flagPath);
    CHECK(Start() == 1);
    second = Spawn("second-writer");
    CHECK(second != NO_CHILD);
    if (second == NO_CHILD)
        return;
    /* The second host's Start empties the log: what comes before it does
       not count. */
    for (waited = 0; waited < 600 && !FileExists(flagPath); ++waited)
        SleepMilliseconds(100);
    CHECK(FileExists(flagPath));
    rounds = RunRounds('a', 3000);
    CHECK(rounds == 3000);
    status = WaitFor(second);
    CHECK(status == 0);
    CHECK(Stop() == 1);
    Unload();
    memset(&count, 0, sizeof count);
    ReadWhole(logPath);
    CountLog(fileText, fileLength, 0, &count);
    printf(
        "lines of the first host %ld + %ld, of the second %ld + %ld (3,000 + 3,000 each); "
        "%ld torn, %ld NUL bytes\n",
        count.requests[0], count.responses[0], count.requests[1], count.responses[1], count.torn,
        count.nuls);
    if (UnderWine()) {
        printf("under wine: lost and torn lines are not counted as a failure\n");
    } else {
        CHECK(count.requests[0] == 3000 && count.responses[0] == 3000);
        CHECK(count.requests[1] == 3000 && count.responses[1] == 3000);
        CHECK(count.torn == 0);
        CHECK(count.nuls == 0);
    }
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
    {"copytruncate", CopyTruncate},
    {"emptier", Emptier},
    {"two-writers", TwoWriters},
    {"second-writer", SecondWriter},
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
    hostPath = argv[0];
    snprintf(flagPath, sizeof flagPath, "%s" PATH_SEPARATOR "flag", argv[3]);
    snprintf(readyPath, sizeof readyPath, "%s" PATH_SEPARATOR "emptier-ready", argv[3]);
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
