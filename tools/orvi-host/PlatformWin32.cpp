#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform.h"
#include "orvi_plugin.h"

namespace platform {

const char kPathSeparator = '\\';
const int kInterrupt = SIGINT;

namespace {

// The plugin composes its log path in a buffer of this many bytes, its NUL
// included.
const std::size_t kMostLogPath = ORVI_LOG_PATH_BYTES - 1;

volatile LONG pendingSignal = 0;
volatile LONG inDriver = 0;
volatile LONG sayAtOnce = 0;  // Start or an EXEC is in the driver
volatile LONG atPrompt = 0;
volatile LONG writing = 0;  // a write of the rows, which may block on a pipe

void Say(const char* message, DWORD length) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, length, &written, nullptr);
}

// The stronger decides: a Ctrl-C at the prompt only ends the line's work,
// every other signal the session.
void NoteSignal(LONG signal) {
    if (InterlockedCompareExchange(&pendingSignal, signal, 0) == 0 || signal == SIGINT) {
        return;
    }
    InterlockedCompareExchange(&pendingSignal, signal, SIGINT);
}

BOOL WINAPI Note(DWORD event) {
    // Closing the console, logging off and shutting down end the process as
    // soon as this returns (and after about five seconds in any case). Noted
    // as SIGTERM, and this thread (the system's, not the program's) waits:
    // the main thread stops the plugin, so that the log gets its last line,
    // and ends the process.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        InterlockedExchange(&pendingSignal, SIGTERM);
        Sleep(INFINITE);
        return TRUE;
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    // Ctrl-C and Ctrl-Break are noted, as SIGINT is on POSIX; a second one
    // while a call is in the driver, or a write of the rows is blocked (a
    // reader that stopped reading), ends the process at once.
    const LONG signal = event == CTRL_C_EVENT ? SIGINT : SIGBREAK;
    const LONG pending = InterlockedCompareExchange(&pendingSignal, 0, 0);
    const bool driver = InterlockedCompareExchange(&inDriver, 0, 0) != 0;
    if ((driver || InterlockedCompareExchange(&writing, 0, 0) != 0) && pending != 0) {
        static const char kInDriver[] =
            "orvi-host: a second signal while the driver was busy: ended at once; Stop did not "
            "run, and the log has no last line\n";
        static const char kInWrite[] =
            "orvi-host: a second signal while writing the rows was blocked: ended at once; Stop "
            "did not run, and the log has no last line\n";
        if (driver) {
            Say(kInDriver, sizeof kInDriver - 1);
        } else {
            Say(kInWrite, sizeof kInWrite - 1);
        }
        ExitProcess(static_cast<UINT>(128 + signal));
    }
    NoteSignal(signal);
    if (pending == 0 && driver && InterlockedCompareExchange(&sayAtOnce, 0, 0) != 0) {
        // Said now, not when the driver returns: a connect or a statement
        // may take minutes.
        static const char kAtPrompt[] =
            "orvi-host: interrupted: the plugin cannot cancel the request in the driver; it is "
            "abandoned when the driver returns, and the prompt comes back. A second Ctrl-C "
            "ends orvi-host at once, without stopping the plugin\n";
        static const char kEnding[] =
            "orvi-host: signal noted: the plugin cannot cancel the request in the driver; the "
            "session ends when the driver returns, and the plugin is stopped. A second Ctrl-C "
            "or Ctrl-Break ends orvi-host at once, without stopping the plugin\n";
        if (signal == SIGINT && InterlockedCompareExchange(&atPrompt, 0, 0) != 0) {
            Say(kAtPrompt, sizeof kAtPrompt - 1);
        } else {
            Say(kEnding, sizeof kEnding - 1);
        }
    }
    return TRUE;
}

// The system's text for code. The text is fetched with its inserts left as
// they are (without FORMAT_MESSAGE_IGNORE_INSERTS a message with inserts
// fails or reads past the arguments), then each "%1" replaced with insert
// when there is one ("%1 is not a valid Win32 application"); a message with
// more inserts keeps the others as they are. The final full stop goes too
// unless keepStop.
std::string ErrorText(DWORD code, const std::string* insert = nullptr, bool keepStop = false) {
    // Zeroed because FormatMessageA may fail and write nothing: the message is then empty and the
    // result becomes "error " with the code.
    char text[512] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message(text);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied", or keeps its stop with keepStop.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                (!keepStop && message.back() == '.'))) {
        message.pop_back();
    }
    if (insert != nullptr) {
        // The search goes on behind the inserted text, so an insert that itself contains "%1" is
        // not replaced again without end.
        for (std::size_t at = message.find("%1"); at != std::string::npos;
             at = message.find("%1", at + insert->size())) {
            message.replace(at, 2, *insert);
        }
    }
    return message.empty() ? "error " + std::to_string(code) : message;
}

// A directory that is already there counts as success, so every run can call this. The attributes
// are looked at in both cases, since the existing name may be a file.
bool MakeDirectory(const std::string& directory, std::string& error) {
    if (CreateDirectoryA(directory.c_str(), nullptr) == 0 &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        error = "cannot create " + directory + ": " + ErrorText(GetLastError());
        return false;
    }
    const DWORD attributes = GetFileAttributesA(directory.c_str());
    // A junction carries the directory attribute as well, so only the reparse point test keeps it
    // out.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = directory + " is no directory";
        return false;
    }
    return true;
}

std::string StateHome() {
    char buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof buffer, buffer);
    // When the buffer is too small the call returns the size it needs and no usable path; that
    // length must not reach the string below.
    if (length == 0 || length > MAX_PATH) {
        return std::string();
    }
    std::string home(buffer, length);
    // The system's path ends in a separator and the callers add their own: "C:\Temp\" becomes
    // "C:\Temp", then "C:\Temp\orvi-host".
    while (!home.empty() && (home.back() == '\\' || home.back() == '/')) {
        home.pop_back();
    }
    return home;
}

}  // namespace

int OpenForReading(const std::string& path) {
    // Shared for writing and deleting too: the plugin holds the file open
    // for writing.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // On success the descriptor owns the handle, and Close releases both; only on failure must the
    // handle be closed here.
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (descriptor < 0) {
        CloseHandle(handle);
    }
    return descriptor;
}

// Binary, so that a script's bytes arrive unchanged: in text mode CR LF would shrink to LF and a
// Ctrl-Z would pass for the end. A directory needs no test of its own, as _open refuses it.
int OpenNamed(const std::string& path) {
    return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long long Read(int descriptor, char* bytes, std::size_t most) {
    const bool signalBefore = PendingSignal() != 0;
    SetLastError(0);
    const long long got = _read(descriptor, bytes, static_cast<unsigned int>(most));
    DWORD mode = 0;
    const bool aborted = GetLastError() == ERROR_OPERATION_ABORTED;
    if (signalBefore ||
        GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), &mode) == 0) {
        return got;
    }
    // Ctrl-C typed while a console read waits ends that read with no bytes
    // (ERROR_OPERATION_ABORTED), which the C library gives as the end of
    // input: the prompt would end the session instead of clearing the
    // line. The console's handler thread may note the event only just
    // after the read returns; it is given a moment to. Wine's console goes
    // on reading instead, up to the line's end: that line is dropped, as
    // the line Ctrl-C came in.
    for (int wait = 0; wait < 20 && got <= 0 && PendingSignal() == 0 && (aborted || got == 0);
         ++wait) {
        Sleep(10);
    }
    if (PendingSignal() != 0) {
        errno = EINTR;
        return -1;
    }
    return got;
}

long long ReadAt(int descriptor, char* bytes, std::size_t most, unsigned long long offset) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    OVERLAPPED at = {};
    // The offset goes in as two 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(handle, bytes, static_cast<DWORD>(most), &got, &at) == 0) {
        // With an OVERLAPPED, a read at or past the end of a file fails with this code instead of
        // succeeding with no bytes; it is turned into the interface's 0.
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

void Close(int descriptor) {
    _close(descriptor);
}

bool IsTerminal(int descriptor) {
    return _isatty(descriptor) != 0;
}

bool KeepStandardStream(int descriptor) {
    // -2: no console and no handle given, as for a program started without
    // one; the C library then drops what is written.
    return _get_osfhandle(descriptor) >= 0;
}

namespace {
FileIdentity FromInformation(const BY_HANDLE_FILE_INFORMATION& information) {
    FileIdentity identity;
    identity.known = true;
    identity.device = information.dwVolumeSerialNumber;
    // Widened before the shift: moving a 32-bit DWORD by 32 bits is undefined. The index is unique
    // only within its volume, which is why SameFile compares device too.
    identity.file = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                    information.nFileIndexLow;
    identity.size = (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
                    information.nFileSizeLow;
    // A FILETIME, in units of 100 nanoseconds, so the number compares with others from here but
    // not with the nanoseconds of the POSIX side.
    identity.modified = static_cast<long long>(
        (static_cast<unsigned long long>(information.ftLastWriteTime.dwHighDateTime) << 32) |
        information.ftLastWriteTime.dwLowDateTime);
    return identity;
}
}  // namespace

FileIdentity IdentifyOpen(int descriptor) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &information) == 0) {
        return FileIdentity();
    }
    return FromInformation(information);
}

// Asks for the attributes alone and opens a link itself, not its target. A directory cannot be
// opened without FILE_FLAG_BACKUP_SEMANTICS, so it gives an unknown identity, which SameFile
// matches with nothing.
FileIdentity IdentifyPath(const std::string& path) {
    HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return FileIdentity();
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    return known ? FromInformation(information) : FileIdentity();
}

// Goes from the path's length over the directory to the log itself, and the first reason found is
// the answer; the later tests rely on the earlier ones having passed.
std::string WhyNoLog(const std::string& directory, const std::string& logPath) {
    if (logPath.size() > kMostLogPath) {
        return "the log's path is " + std::to_string(logPath.size()) +
               " bytes long; the plugin takes at most " + std::to_string(kMostLogPath);
    }
    const DWORD folder = GetFileAttributesA(directory.c_str());
    if (folder == INVALID_FILE_ATTRIBUTES) {
        // Kept before NormalPath runs, whose own system call could replace the last error.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return "the directory " + NormalPath(directory) + " does not exist";
        }
        return "the directory " + NormalPath(directory) + " cannot be reached: " + ErrorText(code);
    }
    if ((folder & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return NormalPath(directory) + " is no directory";
    }
    const DWORD attributes = GetFileAttributesA(logPath.c_str());
    // No log there yet, or none that can be looked at: the directory's access rights are not
    // tested, so the answer is that nothing explains it.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return std::string();
    }
    // Tested before the directory attribute, because a junction has both and would otherwise be
    // reported as a plain directory.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return NormalPath(logPath) + " is a symbolic link or junction, which the plugin refuses";
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return NormalPath(logPath) + " is a directory, not a file";
    }
    HANDLE handle = CreateFileA(logPath.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return NormalPath(logPath) + " cannot be opened: " + ErrorText(GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION information;
    std::string why;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        why = NormalPath(logPath) + " is no disk file";
    } else if (GetFileInformationByHandle(handle, &information) != 0 &&
               information.nNumberOfLinks > 1) {
        why = NormalPath(logPath) + " has " + std::to_string(information.nNumberOfLinks) +
              " names (hard links); the plugin writes only a file with one";
    } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        why = NormalPath(logPath) + " is read-only";
    }
    CloseHandle(handle);
    return why;
}

// Empty in every case, as no owner is compared here.
std::string RootInAnotherUsersDirectory(const std::string&) {
    return std::string();
}

// The notice is left untouched: the directory for temporary files is the usual place here, not a
// fallback.
bool DefaultLogDirectory(std::string& directory, std::string& error, std::string&) {
    const std::string home = StateHome();
    if (home.empty()) {
        error = "no directory for temporary files (%TEMP%)";
        return false;
    }
    directory = home + "\\orvi-host";
    return MakeDirectory(directory, error);
}

std::string HistoryFile() {
    return std::string();
}

namespace {

// Which run holds a directory, kept in a small named section of the
// holder's: Windows tells nobody who has a handle open. The name comes from
// the directory's identity, not its path, which has many spellings.
std::string HolderSectionName(HANDLE directory) {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(directory, &information) == 0) {
        return std::string();
    }
    return "Local\\orvi-host-log-directory-" + std::to_string(information.dwVolumeSerialNumber) +
           "-" + std::to_string(information.nFileIndexHigh) + "-" +
           std::to_string(information.nFileIndexLow);
}

void PublishHolder(HANDLE directory) {
    const std::string name = HolderSectionName(directory);
    if (name.empty()) {
        return;
    }
    // Kept open, as the directory's handle is, until the process ends.
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(DWORD), name.c_str());
    if (section == nullptr) {
        return;
    }
    void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(DWORD));
    if (view != nullptr) {
        InterlockedExchange(static_cast<volatile LONG*>(view),
                            static_cast<LONG>(GetCurrentProcessId()));
        UnmapViewOfFile(view);
    }
}

// "process 1234 (orvi-host.exe)", or empty when the holder has not said
// (a run of another user's, or one that has only just opened it).
std::string FindHolder(const std::string& directory) {
    HANDLE handle = CreateFileA(directory.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::string();
    }
    const std::string name = HolderSectionName(handle);
    CloseHandle(handle);
    HANDLE section = name.empty() ? nullptr : OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (section == nullptr) {
        return std::string();
    }
    DWORD process = 0;
    if (const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
        process = *static_cast<const volatile DWORD*>(view);
        UnmapViewOfFile(view);
    }
    CloseHandle(section);
    if (process == 0) {
        return std::string();
    }
    std::string holder = "process " + std::to_string(process);
    HANDLE running = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (running != nullptr) {
        char image[MAX_PATH + 1];
        DWORD length = sizeof image;
        if (QueryFullProcessImageNameA(running, 0, image, &length) != 0) {
            const std::string path(image, length);
            holder += " (" + path.substr(path.find_last_of("\\/") + 1) + ")";
        }
        CloseHandle(running);
    }
    return holder;
}

}  // namespace

bool LockDirectory(const std::string& directory, std::string& holder) {
    // The directory itself is held, as on POSIX, with nothing created in it:
    // a handle with write access (to add files) that shares reading and
    // deleting but not writing, so that a second run's same open fails with
    // a sharing violation. Nothing else is kept out: the plugin's own
    // opens are of the file, not of the directory; listing it shares
    // writing; and a process's current directory handle (which shares no
    // deleting, hence not a DELETE-access lock) asks for traversal only.
    HANDLE handle = CreateFileA(directory.c_str(), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        PublishHolder(handle);
        return true;  // held until the process ends
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) {
        return true;  // Start finds out, and says why
    }
    holder = FindHolder(directory);
    if (holder.empty()) {
        holder = "another process";
    }
    return false;
}

bool MakeRunDirectory(const std::string& parent, std::string& directory, std::string& error) {
    // The process id sets runs that are alive at the same time apart: process 1234 gets run-1234.
    // A directory left by an ended process with the same id is used again, since MakeDirectory
    // accepts it.
    directory = parent + "\\run-" + std::to_string(GetCurrentProcessId());
    return MakeDirectory(directory, error);
}

void RemoveRunDirectory(const std::string& directory, const std::string& logPath) {
    // The run's own handle of the directory shares deleting.
    DeleteFileA(logPath.c_str());
    RemoveDirectoryA(directory.c_str());
}

bool MakePrivateFile(const std::string&) {
    return false;
}

// Works on the text and the current directory, so the path need not exist: "C:/logs/../a.txt"
// becomes "C:\logs\..\a.txt" resolved, that is "C:\a.txt".
std::string NormalPath(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    char buffer[32768];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    // 0 is a failure, and a length of the buffer's size or more is the room needed, with no path
    // delivered. The path is then shown as given, with only its slashes turned.
    if (length == 0 || length >= sizeof buffer) {
        std::string shown = path;
        for (char& c : shown) {
            if (c == '/') {
                c = '\\';
            }
        }
        return shown;
    }
    return std::string(buffer, length);
}

void CatchSignals() {
    SetConsoleCtrlHandler(Note, TRUE);
}

int PendingSignal() {
    return static_cast<int>(InterlockedCompareExchange(&pendingSignal, 0, 0));
}

void ClearSignal() {
    // Only a Ctrl-C: a signal that came meanwhile stays.
    InterlockedCompareExchange(&pendingSignal, 0, SIGINT);
}

void AtPrompt(bool prompt) {
    InterlockedExchange(&atPrompt, prompt ? 1 : 0);
}

void EnterDriver(Call call) {
    InterlockedExchange(&sayAtOnce, call == Call::Start || call == Call::Exec ? 1 : 0);
    InterlockedExchange(&inDriver, 1);
}

void LeaveDriver() {
    InterlockedExchange(&inDriver, 0);
}

Written WriteStandardOutput(const char* bytes, std::size_t count, int& error) {
    // The console's handler runs on a thread of its own and cannot cut a
    // blocked write short: a second Ctrl-C during one ends the process.
    InterlockedExchange(&writing, 1);
    Written result = Written::All;
    std::size_t done = 0;
    while (done < count) {
        const std::size_t left = count - done;
        const unsigned most = left < (1u << 30) ? static_cast<unsigned>(left) : (1u << 30);
        errno = 0;
        const int put = _write(1, bytes + done, most);
        if (put <= 0) {
            error = errno != 0 ? errno : EIO;
            result = Written::Failed;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    InterlockedExchange(&writing, 0);
    return result;
}

void ExitForSignal(int signal) {
    // _exit writes out no stdio buffers and runs no exit handlers, so pending output has to be
    // flushed first. SIGTERM, 15, gives exit status 143.
    std::fflush(nullptr);
    _exit(128 + signal);
}

// Does not wait at all: it only looks for a pending signal, and any blocking is left to the read
// that follows.
bool WaitForInput(int) {
    return PendingSignal() == 0;
}

bool InputWaiting(int descriptor) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK:
            return true;
        case FILE_TYPE_PIPE: {
            DWORD available = 0;
            // A pipe whose writer has gone: the read that follows ends.
            return PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) == 0 ||
                   available > 0;
        }
        default: {
            // A console: a key pressed down and not read yet is the rest of
            // a paste (or a line typed ahead); a key let go is not.
            INPUT_RECORD records[64];
            DWORD count = 0;
            if (PeekConsoleInputA(handle, records, 64, &count) == 0) {
                return false;
            }
            for (DWORD k = 0; k < count; ++k) {
                if (records[k].EventType == KEY_EVENT && records[k].Event.KeyEvent.bKeyDown &&
                    records[k].Event.KeyEvent.uChar.AsciiChar != 0) {
                    return true;
                }
            }
            return false;
        }
    }
}

// Windows stops no process at the console: never continued.
bool TakeContinued() {
    return false;
}

void UseBinaryOutput() {
    // Rows are bytes: no CR added before line feeds, no code page games.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void* OpenLibrary(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        // Fetched before NormalPath, which could overwrite it.
        const DWORD code = GetLastError();
        const std::string shown = NormalPath(path);
        // The path fills the "%1" of messages such as "%1 is not a valid Win32 application.", and
        // the full stop stays.
        error = ErrorText(code, &shown, true);
    }
    return module;
}

void (*FindFunction(void* library, const char* name, std::string& error))() {
    FARPROC entry = GetProcAddress(static_cast<HMODULE>(library), name);
    if (entry == nullptr) {
        error = ErrorText(GetLastError(), nullptr, true);
        return nullptr;
    }
    // GetProcAddress hands back a generic function pointer; the caller
    // knows the export's type.
    return reinterpret_cast<void (*)()>(entry);
}

// Pointers from FindFunction must not be called once the library is unloaded.
void CloseLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

std::string ProgramDirectory() {
    std::vector<char> path(4096);
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit is cut off and reported with the buffer's full size, so that length
    // counts as unknown too.
    if (length == 0 || length >= path.size()) {
        return std::string();
    }
    const std::string program(path.data(), length);
    const std::size_t last = program.find_last_of("\\/");
    // The separator stays on: "C:\Host\orvi-host.exe" gives "C:\Host\", and a file name can be
    // appended directly.
    return last == std::string::npos ? std::string() : program.substr(0, last + 1);
}

namespace help {
const char kProgram[] = "orvi-host.exe";
const char kLibraryPlace[] = "orvi_odbc.dll beside orvi-host.exe";
const char kDefaultLog[] = "%TEMP%\\orvi-host, made when missing;";
const char kDefaultLogMade[] =
    "when another run is using it, a new run-N\n"
    "                        directory inside it (N the process id), removed\n"
    "                        when the run ends with exit status 0";
const char kPrompt[] = "prompt when standard input is a console:";
// A 64-bit program sees only the data sources of the 64-bit administrator,
// System32's; SysWOW64's is the 32-bit one.
#ifdef _WIN64
const char kDataSource[] =
    "The data source \"vuk\" is a 64-bit ODBC data source: add it in the 64-bit\n"
    "ODBC Data Source Administrator (%WINDIR%\\System32\\odbcad32.exe), as a user or\n"
    "system DSN, with the 64-bit edition of its driver.\n";
#else
const char kDataSource[] =
    "The data source \"vuk\" is a 32-bit ODBC data source: add it in the 32-bit\n"
    "ODBC Data Source Administrator (%WINDIR%\\SysWOW64\\odbcad32.exe on 64-bit\n"
    "Windows), as a user or system DSN.\n";
#endif
const char kExamples[] =
    "  orvi-host.exe -e \"SELECT id, name FROM people\"\n"
    "  orvi-host.exe -d C:\\checks\\vuk -v requests.txt\n"
    "  orvi-host.exe --library C:\\Host\\plugins\\orvi_odbc.dll -e \"SELECT 1\"\n";
}  // namespace help

}  // namespace platform
