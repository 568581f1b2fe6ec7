/* Runs a program on this process's console and, once FILE has its first
 * bytes (the program's output, say), sends the console a Ctrl-C, as typing
 * it would; then waits for the program and
 * exits with its status (124 when it did not end in time, and it is ended).
 * This process itself lets the event pass. Run under a console: wine gives
 * one to a program whose standard input is a terminal.
 *
 *   orvi-console-event FILE COMMAND-LINE...
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static BOOL WINAPI LetPass(DWORD event) {
    (void)event;
    return TRUE;
}

int main(int argc, char** argv) {
    char line[8192] = "";
    size_t used = 0;
    for (int i = 2; i < argc; ++i) {
        const size_t length = strlen(argv[i]);
        if (used + length + 2 > sizeof line) {
            fprintf(stderr, "console-event: the command line is too long\n");
            return 2;
        }
        if (i > 2) {
            line[used++] = ' ';
        }
        memcpy(line + used, argv[i], length + 1);
        used += length;
    }
    if (argc < 3 || GetConsoleWindow() == NULL) {
        fprintf(stderr, "console-event: %s\n",
                argc < 3 ? "usage: FILE COMMAND-LINE..." : "no console to send to");
        return 2;
    }
    /* A handler of this process's own, not SetConsoleCtrlHandler(NULL,
     * TRUE): ignoring Ctrl-C that way is inherited by the program started. */
    SetConsoleCtrlHandler(LetPass, TRUE);
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "console-event: cannot start %s: error %lu\n", line, GetLastError());
        return 2;
    }
    for (int waited = 0; waited < 600; ++waited) {
        WIN32_FILE_ATTRIBUTE_DATA file;
        if (GetFileAttributesExA(argv[1], GetFileExInfoStandard, &file) &&
            (file.nFileSizeLow != 0 || file.nFileSizeHigh != 0)) {
            break;
        }
        Sleep(50);
    }
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        fprintf(stderr, "console-event: no Ctrl-C sent: error %lu\n", GetLastError());
        TerminateProcess(process.hProcess, 2);
        return 2;
    }
    DWORD status = 124;
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 124);
    } else {
        GetExitCodeProcess(process.hProcess, &status);
    }
    return (int)status;
}
