#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Platform.h"

namespace platform {

const char kPathSeparator = '/';

namespace {

// Whether an open file is one to write the log into: a regular file of the
// process's user with no other name.
bool IsOwnLog(int descriptor) {
    struct stat status;
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
           status.st_uid == geteuid();
}

const int kWriteFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;

// A log that is not there yet: made exclusively, so that nothing planted
// meanwhile is taken for it, and given exactly 0600 on its descriptor,
// whatever the umask took away (a log the process cannot write to again
// would fail the next Start). -1 with errno EEXIST when the name is taken.
int CreateLog(const char* path) {
    const int descriptor =
        open(path, kWriteFlags | O_CREAT | O_EXCL | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (descriptor >= 0 && fchmod(descriptor, S_IRUSR | S_IWUSR) != 0) {
        close(descriptor);
        unlink(path);
        return -1;
    }
    return descriptor;
}

// A name that is taken. Whatever it is, it is looked at through an O_PATH
// descriptor first, which opens nothing for reading or writing: a FIFO with
// a reader waiting is refused without that reader ever seeing a writer come
// and go, and a device is never opened. Only a file that passes IsOwnLog is
// then opened for writing, through /proc/self/fd: that reaches the very file
// that was checked, not whatever the name may lead to by then. Without /proc
// (a chroot, say) the name is opened again, non-blocking and without
// following a link, and has to lead to the same file; between the check and
// that open, a FIFO swapped in would see this process open it. -1 with errno
// ENOENT when the name went away meanwhile.
int ReopenLog(const char* path) {
    const int handle = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        return -1;
    }
    struct stat checked;
    if (!IsOwnLog(handle) || fstat(handle, &checked) != 0) {
        close(handle);
        errno = EPERM;
        return -1;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", handle);
    int descriptor = open(self, kWriteFlags);
    if (descriptor < 0 && errno == ENOENT) {
        descriptor = open(path, kWriteFlags | O_NOFOLLOW | O_NONBLOCK);
        struct stat opened;
        if (descriptor >= 0 &&
            (fstat(descriptor, &opened) != 0 || opened.st_dev != checked.st_dev ||
             opened.st_ino != checked.st_ino)) {
            close(descriptor);
            descriptor = -1;
            errno = EPERM;
        }
        // O_NONBLOCK was for the open only; a regular file ignores it, but
        // writes should not depend on that.
        if (descriptor >= 0 && fcntl(descriptor, F_SETFL, O_APPEND) != 0) {
            close(descriptor);
            descriptor = -1;
        }
    }
    close(handle);
    return descriptor;
}

}  // namespace

// The directory may be shared with other users (a world-writable one, say),
// so whatever they may have planted under the log's name is refused rather
// than written to (see ReopenLog). Only a file that passed is emptied.
// Appending keeps every line at the file's end even when someone else empties
// the file meanwhile (a rotation by copytruncate, a second host on the same
// directory), instead of leaving a hole of NUL bytes up to our old offset.
bool LogFile::Open(const char* path) {
    Close();
    lineCut = false;
    // A name that comes and goes between the two attempts is tried again,
    // a few times.
    int opened = -1;
    for (int attempt = 0; attempt < 4 && opened < 0; ++attempt) {
        opened = CreateLog(path);
        if (opened >= 0 || errno != EEXIST) {
            break;
        }
        opened = ReopenLog(path);
        if (opened >= 0) {
            if (ftruncate(opened, 0) != 0) {
                close(opened);
                return false;
            }
            break;
        }
        if (errno != ENOENT) {
            break;
        }
    }
    descriptor = opened;
    return descriptor >= 0;
}

std::size_t LogFile::WriteOut(const char* bytes, std::size_t length) {
    const int file = static_cast<int>(descriptor);
    std::size_t written = 0;
    while (written != length) {
        const ssize_t wrote = write(file, bytes + written, length - written);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            break;
        }
        written += static_cast<std::size_t>(wrote);
    }
    return written;
}

bool LogFile::Close() {
    if (descriptor < 0) {
        return false;
    }
    const int closed = close(static_cast<int>(descriptor));
    descriptor = -1;
    return closed == 0;
}

// Not cached: glibc asks the kernel each time, so a child made without
// fork() (vfork, clone, a raw system call) gets its own id here, as every
// other child does.
std::uint32_t ProcessId() {
    return static_cast<std::uint32_t>(getpid());
}

volatile int forkCount = 0;

namespace {

// Runs in the child right after fork, where only async-signal-safe work is
// allowed (the parent may have had other threads): one store.
void CountFork() {
    forkCount = forkCount + 1;
}

}  // namespace

// Registered once per load of the library: glibc drops the handler again
// when the library that registered it is unloaded.
void WatchForks() {
    static bool watching = false;
    if (!watching) {
        watching = pthread_atfork(nullptr, nullptr, CountFork) == 0;
    }
}

}  // namespace platform
