#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "Platform.h"

namespace platform {

const char kPathSeparator = '\\';

// The handle is not inherited by programs the host starts, and a symbolic
// link or junction planted under the log's name is opened as itself and
// refused, as is a file with a second name, a directory, or anything that is
// not a disk file (a pipe, a device). Only then is the file emptied, through
// a second handle that ReOpenFile makes on the same open file, not on
// whatever the name leads to by then. The handle that stays open may append
// and nothing else (FILE_APPEND_DATA without FILE_WRITE_DATA): Windows then
// puts every write at the file's end as one step, so a line goes on at the
// start of a file someone else empties meanwhile (a rotation by copytruncate)
// and never lands on another host's line, where a seek to the end and a
// write, two steps, could leave a hole of NUL bytes or overwrite. Other
// processes may read and write the file while it is open, and rename or
// delete it: an administrator's rotation renames the log and has the host
// start again, as on POSIX, where the name never belonged to the open file.
bool LogFile::Open(const char* path) {
    Close();
    lineCut = false;
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle =
        CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, sharing, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const DWORD refused =
        FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    bool usable = GetFileType(handle) == FILE_TYPE_DISK &&
                  GetFileInformationByHandle(handle, &information) &&
                  (information.dwFileAttributes & refused) == 0 && information.nNumberOfLinks == 1;
    if (usable) {
        HANDLE emptier = ReOpenFile(handle, GENERIC_WRITE, sharing, FILE_FLAG_OPEN_REPARSE_POINT);
        usable = emptier != INVALID_HANDLE_VALUE && SetEndOfFile(emptier);
        if (emptier != INVALID_HANDLE_VALUE) {
            CloseHandle(emptier);
        }
    }
    if (!usable) {
        CloseHandle(handle);
        return false;
    }
    descriptor = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

// WriteFile takes at most 4 GiB less a byte at a time; a line of 2 GiB and
// more (a host's huge SQL text) goes out in pieces of 1 GiB.
std::size_t LogFile::WriteOut(const char* bytes, std::size_t length) {
    HANDLE handle = reinterpret_cast<HANDLE>(descriptor);
    std::size_t written = 0;
    while (written != length) {
        const std::size_t rest = length - written;
        const DWORD piece = rest < 0x40000000u ? static_cast<DWORD>(rest) : 0x40000000u;
        DWORD wrote = 0;
        const BOOL done = WriteFile(handle, bytes + written, piece, &wrote, nullptr);
        written += wrote;
        if (!done || wrote == 0) {
            break;
        }
    }
    return written;
}

bool LogFile::Close() {
    if (descriptor == -1) {
        return false;
    }
    const BOOL closed = CloseHandle(reinterpret_cast<HANDLE>(descriptor));
    descriptor = -1;
    return closed != 0;
}

std::uint32_t ProcessId() {
    return GetCurrentProcessId();
}

// Windows has no fork: the process id, read from the thread's own block
// without a system call, is all the mark needs.
std::uint32_t ProcessMark::Set() {
    return ProcessId();
}

void ProcessMark::Release() {}

namespace {

SRWLOCK sessionLock = SRWLOCK_INIT;

}  // namespace

void Lock() {
    AcquireSRWLockExclusive(&sessionLock);
}

bool TryLock() {
    return TryAcquireSRWLockExclusive(&sessionLock) != 0;
}

void Unlock() {
    ReleaseSRWLockExclusive(&sessionLock);
}

void ResetLock() {}

}  // namespace platform
