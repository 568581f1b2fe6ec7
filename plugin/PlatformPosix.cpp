#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

std::uint32_t ProcessMark::Set() {
    const std::uint32_t id = ProcessId();
    std::uint32_t* word = page;
    // One page of its own, not heap: the kernel wipes only whole private
    // anonymous pages at fork, and nothing else of the plugin's may share
    // it. MADV_WIPEONFORK is there since Linux 4.14; without it (EINVAL) the
    // page goes back and Get asks the kernel each time.
#ifdef MADV_WIPEONFORK
    if (word == nullptr) {
        const long size = sysconf(_SC_PAGESIZE);
        void* made = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (made != MAP_FAILED) {
            if (madvise(made, static_cast<std::size_t>(size), MADV_WIPEONFORK) == 0) {
                word = static_cast<std::uint32_t*>(made);
                StoreRelaxed(&page, word);
            } else {
                munmap(made, static_cast<std::size_t>(size));
            }
        }
    }
#endif
    if (word != nullptr) {
        StoreRelaxed(word, id);
    }
    return id;
}

void ProcessMark::Release() {
    std::uint32_t* word = page;
    if (word != nullptr) {
        StoreRelaxed(&page, static_cast<std::uint32_t*>(nullptr));
        munmap(word, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    }
}

namespace {

pthread_mutex_t sessionLock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

void Lock() {
    pthread_mutex_lock(&sessionLock);
}

bool TryLock() {
    return pthread_mutex_trylock(&sessionLock) == 0;
}

void Unlock() {
    pthread_mutex_unlock(&sessionLock);
}

// The child has one thread, the one that made it: the copy is set back to
// its static initial value, which is all a fresh mutex is on glibc.
void ResetLock() {
    const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    std::memcpy(&sessionLock, &fresh, sizeof fresh);
}

}  // namespace platform
