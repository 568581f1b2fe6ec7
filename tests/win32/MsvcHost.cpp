// A host as an MSVC-built one is: compiled by clang for the MSVC ABI, it
// knows the plugin only through orvi_plugin.hpp, so every call into the
// plugin is an MSVC virtual call (thiscall on x86). It is linked with
// lld-link against the system's KERNEL32 and msvcrt and nothing else: no
// MSVC runtime, no Windows SDK, which is why it declares the few functions
// it imports itself.
//
//   orvi-msvc-host DLL LOG-DIRECTORY
//
// Exit status 0 when every check held.
#include <stdint.h>

#include "orvi_plugin.hpp"

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) int __stdcall GetModuleHandleExA(unsigned long flags, const char* name,
                                                       void** module);

struct StartupInfo {
    int newMode;
};
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** environment,
                                                int expandWildcards, StartupInfo* info);
__declspec(dllimport) int __cdecl printf(const char* format, ...);
__declspec(dllimport) int __cdecl _snprintf(char* buffer, size_t size, const char* format, ...);
__declspec(dllimport) int __cdecl fflush(void* stream);
__declspec(dllimport) void* __cdecl fopen(const char* path, const char* mode);
__declspec(dllimport) size_t __cdecl fread(void* buffer, size_t size, size_t count, void* stream);
__declspec(dllimport) int __cdecl fclose(void* stream);
__declspec(dllimport) void __cdecl exit(int status);
// Also what the compiler itself calls for array copies and fills.
void* __cdecl memset(void* target, int value, size_t size);
void* __cdecl memcpy(void* target, const void* source, size_t size);
int __cdecl memcmp(const void* left, const void* right, size_t size);
size_t __cdecl strlen(const char* text);
int __cdecl strcmp(const char* left, const char* right);
}

namespace {

const unsigned long getModuleHandleUnchangedRefcount = 2;

int failures = 0;

void Fail(const char* what, int line) {
    printf("FAILED: MsvcHost.cpp:%d: %s\n", line, what);
    ++failures;
}

#define CHECK(condition)                \
    do {                                \
        if (!(condition))               \
            Fail(#condition, __LINE__); \
    } while (0)

// The stack pointer as the processor has it. A thiscall callee pops its own
// arguments; if the two sides disagreed about who pops, the stack pointer
// after a call would not be the one before it.
__attribute__((always_inline)) inline uintptr_t StackPointer() {
    uintptr_t value;
    __asm__ volatile("movl %%esp, %0" : "=r"(value));
    return value;
}

#define PLUGIN_CALL(result, call)                            \
    do {                                                     \
        const uintptr_t before = StackPointer();             \
        result = (call);                                     \
        if (StackPointer() != before)                        \
            Fail("the stack moved across " #call, __LINE__); \
    } while (0)

orvi::Plugin* plugin;
const char* logDirectory;
char logPath[1024];

// The host's own word, handed through untouched.
const intptr_t opaque = 0x5a5a5a5a;

void Exec(const char* sql) {
    static char text[1024];
    _snprintf(text, sizeof text, "%s", sql);
    int32_t result;
    PLUGIN_CALL(result, plugin->HandleRequest(opaque, ORVI_REQUEST_EXEC, text));
    CHECK(result == 0);
    CHECK(strcmp(text, sql) == 0);
}

// FETCH into a string of capacity spaces, with guard bytes behind its NUL.
void Fetch(size_t capacity, const char* expected) {
    static char text[80000];
    memset(text, '#', sizeof text);
    memset(text, ' ', capacity);
    text[capacity] = '\0';
    int32_t result;
    PLUGIN_CALL(result, plugin->HandleRequest(opaque, ORVI_REQUEST_FETCH, text));
    CHECK(result == 0);
    CHECK(text[capacity + 1] == '#' && text[sizeof text - 1] == '#');
    if (strcmp(text, expected) != 0) {
        printf("FAILED: FETCH(%u) gave %u bytes \"%.60s\", expected %u bytes \"%.60s\"\n",
               static_cast<unsigned>(capacity), static_cast<unsigned>(strlen(text)), text,
               static_cast<unsigned>(strlen(expected)), expected);
        ++failures;
    }
}

void CheckLog(const char* expected, const char* when) {
    static char found[1 << 17];
    size_t length = 0;
    void* file = fopen(logPath, "rb");
    if (file != nullptr) {
        length = fread(found, 1, sizeof found - 1, file);
        fclose(file);
    }
    found[length] = '\0';
    const size_t expectedLength = strlen(expected);
    if (file == nullptr || length != expectedLength || memcmp(found, expected, length) != 0) {
        printf("FAILED: %s: the log (%u bytes) is not the expected %u bytes:\n%s\n", when,
               static_cast<unsigned>(length), static_cast<unsigned>(expectedLength), found);
        ++failures;
    }
}

#define LOG_CONNECTED "o Connect successfull.\r\n"
#define LOG_STOPPED "o Disconnecting from database.\r\n"

char longValue[70001];
char longRow[70010];
char longLine[70100];
char expectedLog[1 << 17];

int Run(const char* dllPath) {
    void* library = LoadLibraryA(dllPath);
    if (library == nullptr) {
        printf("FAILED: cannot load %s\n", dllPath);
        return 1;
    }
    orvi::GetClassObjectFunction getClassObject = nullptr;
    void* symbol = GetProcAddress(library, "GetClassObject");
    memcpy(&getClassObject, &symbol, sizeof symbol);
    if (getClassObject == nullptr) {
        printf("FAILED: %s exports no GetClassObject\n", dllPath);
        return 1;
    }
    plugin = getClassObject();
    CHECK(plugin != nullptr);
    CHECK(getClassObject() == plugin);

    int32_t result;
    PLUGIN_CALL(result, plugin->Start(logDirectory));
    CHECK(result == 1);
    Exec("CREATE TABLE item (id INTEGER, name TEXT)");
    Exec("INSERT INTO item VALUES (1, 'one'), (2, NULL), (3, 'three')");
    Exec("SELECT id, name FROM item ORDER BY id");
    Fetch(20,
          "1\xAC"
          "one");
    Fetch(20, "2\xAC");
    // Too small for 'three': the value is left out, the separator stays.
    Fetch(4, "3\xAC");
    Fetch(20, "");
    {
        char text[] = "SELECT 1";
        PLUGIN_CALL(result, plugin->HandleRequest(opaque, "PING", text));
        CHECK(result == 0);
    }
    // A value longer than the plugin's 65,536-byte column buffer comes whole.
    memset(longValue, 'x', 70000);
    longValue[70000] = '\0';
    Exec("SELECT 'long', printf('%.*c', 70000, 'x')");
    _snprintf(longRow, sizeof longRow, "long\xAC%s", longValue);
    Fetch(70010, longRow);
    CHECK(getClassObject() == plugin);
    PLUGIN_CALL(result, plugin->Stop());
    CHECK(result == 1);
    PLUGIN_CALL(result, plugin->Stop());
    CHECK(result == 0);

    // A log line holds at most 65,535 bytes, its line feed included.
    _snprintf(longLine, sizeof longLine, "o Sent response (70005 bytes): %s", longRow);
    longLine[65534] = '\0';
    _snprintf(expectedLog, sizeof expectedLog,
              LOG_CONNECTED
              "o Got request: CREATE TABLE item (id INTEGER, name TEXT)\r\n"
              "o Got request: INSERT INTO item VALUES (1, 'one'), (2, NULL), (3, 'three')\r\n"
              "o Got request: SELECT id, name FROM item ORDER BY id\r\n"
              "o Sent response (5 bytes): 1\xAC"
              "one\r\n"
              "o Sent response (2 bytes): 2\xAC\r\n"
              "o Sent response (2 bytes): 3\xAC\r\n"
              "o Empty set\r\n"
              "o Sent response (-1 bytes): \r\n"
              "o Got request: SELECT 'long', printf('~.*c', 70000, 'x')\r\n"
              "%s\r\n" LOG_STOPPED,
              longLine);
    CheckLog(expectedLog, "after Stop");

    // Started again and left started: the host never deletes the object,
    // it unloads the library, which destroys it and ends the log.
    PLUGIN_CALL(result, plugin->Start(logDirectory));
    CHECK(result == 1);
    Exec("SELECT 1");
    CheckLog(LOG_CONNECTED "o Got request: SELECT 1\r\n", "started again");
    CHECK(FreeLibrary(library) != 0);
    void* stillLoaded = nullptr;
    CHECK(!GetModuleHandleExA(getModuleHandleUnchangedRefcount, dllPath, &stillLoaded));
    CheckLog(LOG_CONNECTED "o Got request: SELECT 1\r\n" LOG_STOPPED, "after unload");
    return failures == 0 ? 0 : 1;
}

}  // namespace

// The program's entry point (lld-link /entry): no C runtime start-up code
// runs, msvcrt.dll sets itself up when it loads.
extern "C" void __cdecl HostEntry() {
    int argc = 0;
    char** argv = nullptr;
    char** environment = nullptr;
    StartupInfo info = {0};
    __getmainargs(&argc, &argv, &environment, 0, &info);
    if (argc != 3) {
        printf("usage: orvi-msvc-host DLL LOG-DIRECTORY\n");
        exit(2);
    }
    logDirectory = argv[2];
    _snprintf(logPath, sizeof logPath, "%s\\" ORVI_LOG_FILE_NAME, logDirectory);
    const int status = Run(argv[1]);
    if (status == 0)
        printf("MSVC-ABI host: every check passed\n");
    fflush(nullptr);
    exit(status);
}
