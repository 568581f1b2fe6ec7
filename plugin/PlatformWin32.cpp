#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "Platform.h"

namespace platform {

const char kPathSeparator = '\\';

// The handle is not inherited by programs the host starts, and a symbolic
// link or junction planted under the log's name is opened as itself and
// refused, as is a file with a second name, a directory, or anything that is
// not a disk file (a pipe, a device). Only then is the file emptied. The
// runtime's append mode keeps every line at the file's end even when someone
// else empties the file meanwhile. Other processes may read and write the
// file while it is open, and rename or delete it: an administrator's
// rotation renames the log and has the host start again, as on POSIX, where
// the name never belonged to the open file.
bool LogFile::Open(const char* path) {
    Close();
    HANDLE handle = CreateFileA(
        path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const DWORD refused =
        FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & refused) != 0 || information.nNumberOfLinks != 1 ||
        !SetEndOfFile(handle)) {
        CloseHandle(handle);
        return false;
    }
    descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY | _O_NOINHERIT);
    if (descriptor < 0) {
        CloseHandle(handle);
        return false;
    }
    return true;
}

void LogFile::Write(const char* bytes, std::size_t length) {
    while (length != 0) {
        const unsigned int piece =
            length < 0x40000000u ? static_cast<unsigned int>(length) : 0x40000000u;
        const int wrote = _write(descriptor, bytes, piece);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        bytes += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
}

bool LogFile::Close() {
    if (descriptor < 0) {
        return false;
    }
    const int closed = _close(descriptor);
    descriptor = -1;
    return closed == 0;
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
