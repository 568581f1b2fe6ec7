// DllMain answers every notification code with TRUE and does nothing else:
// called directly, with the plugin started, it neither stops, restarts nor
// destroys the plugin. Built as a program from the library's own entry
// source; run with a data source "vuk" (tests/c-host/run-host.sh):
//
//   orvi-dllmain-check - dllmain LOG-DIRECTORY ODBC-TRACE-FILE
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "PluginBase.h"

// Starts the plugin once, then calls DllMain by hand with a table of notifications and compares
// the object pointer and the whole log after each one. A query and a Stop follow, to show that the
// connection outlived the calls. Failed checks are printed and counted in a shared counter, which
// decides the exit status at the end.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
extern "C" PluginBase* GetClassObject();

namespace {

int failures = 0;

// A failure does not end the run, so later checks still report.
void Check(bool condition, const char* what) {
    if (!condition) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

char logPath[1024];

// Opened afresh on each call and in binary mode, so that CR LF is compared as stored. A missing
// file counts as a mismatch.
bool LogIs(const char* expected) {
    static char text[4096];
    std::FILE* file = std::fopen(logPath, "rb");
    if (file == nullptr) {
        return false;
    }
    const std::size_t length = std::fread(text, 1, sizeof text, file);
    std::fclose(file);
    return length == std::strlen(expected) && std::memcmp(text, expected, length) == 0;
}

const char kStarted[] = "o Connect successfull.\r\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: orvi-dllmain-check - dllmain LOG-DIRECTORY ODBC-TRACE-FILE\n", stderr);
        return 2;
    }
    std::snprintf(logPath, sizeof logPath, "%s\\orvi_odbc.txt", argv[3]);
    PluginBase* plugin = GetClassObject();
    Check(plugin->Start(argv[3]) == 1, "Start");
    Check(LogIs(kStarted), "log after Start");

    // Windows passes a non-null reserved pointer for a static load and for process end, so attach
    // and detach each appear with both forms.
    const struct {
        DWORD reason;
        LPVOID reserved;
        const char* name;
    } notifications[] = {
        {DLL_PROCESS_ATTACH, nullptr, "DLL_PROCESS_ATTACH (LoadLibrary)"},
        {DLL_PROCESS_ATTACH, reinterpret_cast<LPVOID>(1), "DLL_PROCESS_ATTACH (static load)"},
        {DLL_THREAD_ATTACH, nullptr, "DLL_THREAD_ATTACH"},
        {DLL_THREAD_DETACH, nullptr, "DLL_THREAD_DETACH"},
        {DLL_PROCESS_DETACH, nullptr, "DLL_PROCESS_DETACH (FreeLibrary)"},
        {DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1), "DLL_PROCESS_DETACH (process end)"},
        {0x7fu, nullptr, "an unknown code"},
    };
    for (const auto& notification : notifications) {
        const BOOL result =
            DllMain(GetModuleHandleA(nullptr), notification.reason, notification.reserved);
        // Compared with TRUE itself: another nonzero value fails too.
        if (result != TRUE) {
            std::printf("FAILED: DllMain returned %d for %s\n", static_cast<int>(result),
                        notification.name);
            ++failures;
        }
        Check(GetClassObject() == plugin, "the same object after DllMain");
        Check(LogIs(kStarted), "log unchanged by DllMain");
    }

    // Still started and connected.
    char sql[] = "SELECT 'still here'";
    // Writable, because FETCH puts its text here; the 20 spaces leave room for the 10 bytes of
    // "still here" and its NUL.
    char row[] = "                    ";
    plugin->HandleRequest(0, "EXEC", sql);
    plugin->HandleRequest(0, "FETCH", row);
    Check(std::strcmp(row, "still here") == 0, "FETCH after the notifications");
    Check(plugin->Stop() == 1, "Stop");
    // The complete log, so a second connect or an early disconnect during the notifications would
    // show up here as an extra line.
    Check(LogIs("o Connect successfull.\r\n"
                "o Got request: SELECT 'still here'\r\n"
                "o Sent response (10 bytes): still here\r\n"
                "o Disconnecting from database.\r\n"),
          "log after Stop");
    if (failures == 0) {
        std::puts("dllmain: passed");
    }
    return failures == 0 ? 0 : 1;
}
