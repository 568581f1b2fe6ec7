// What the plugin needs from the operating system, one source file per
// platform (PlatformPosix.cpp, PlatformWin32.cpp): the log file and the
// identity of the running process, and the lock around the plugin's calls.
#ifndef ORVI_PLUGIN_PLATFORM_H
#define ORVI_PLUGIN_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace platform {

// The byte between a directory and a file name in a path.
extern const char kPathSeparator;

// The log file, written straight to the operating system: no stream buffer
// in between, so a line is in the file, for others to read, as soon as
// Write returns.
class LogFile {
public:
    LogFile() : descriptor(-1), lineCut(false), dropping(false), lineWritten(false) {}

    // Opens the file at path for appending, creating it for the process's
    // user alone or emptying a regular file of that user's own with no other
    // name; anything else found under the name (a link, a FIFO, a device, a
    // file of someone else's) is refused without being written to. False
    // when nothing was opened. Not inherited by programs the process starts.
    bool Open(const char* path);
    bool IsOpen() const { return descriptor != -1; }

    // A line begins: its pieces follow through Write. When the line before
    // was cut in the file (the disk filled up in the middle of it), a CR LF
    // ends it first, so that this line starts on a line of its own instead
    // of reading as the end of the other; if even that cannot be written,
    // this line is dropped.
    void BeginLine() {
        dropping = false;
        lineWritten = false;
        if (lineCut) {
            static const char kEnd[] = "\r\n";
            const std::size_t ended = WriteOut(kEnd, 2);
            lineCut = ended != 2;
            dropping = lineCut;
        }
    }
    // Writes all of bytes, a piece of the current line, continuing a short
    // or interrupted write. A write that fails is not reported: the file
    // stays open, the rest of this line is dropped (what stands of it is
    // ended by the next BeginLine), and the next line goes through once the
    // device has room again.
    void Write(const char* bytes, std::size_t length) {
        if (dropping || length == 0) {
            return;
        }
        const std::size_t written = WriteOut(bytes, length);
        lineWritten = lineWritten || written != 0;
        if (written != length) {
            dropping = true;
            lineCut = lineWritten;
        }
    }
    // True when an open file was closed cleanly.
    bool Close();

private:
    // Hands bytes to the operating system until all are written or a write
    // fails; returns how many were written.
    std::size_t WriteOut(const char* bytes, std::size_t length);

    // The descriptor on POSIX, the handle on Windows; -1 when closed (which
    // is INVALID_HANDLE_VALUE as well).
    std::intptr_t descriptor;
    // The file ends inside a line a failed write cut.
    bool lineCut;
    // The rest of the current line is not written.
    bool dropping;
    // Bytes of the current line are in the file.
    bool lineWritten;
};

// An id of the calling process that no other process running at the same
// time has: a child, however it was made, has one of its own. A system call
// on POSIX.
std::uint32_t ProcessId();

// A load of a word that another thread may store to meanwhile, outside the
// lock (the process guard runs before it): relaxed, a plain move on x86.
template <typename T>
T LoadRelaxed(const T* word) {
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}
template <typename T>
void StoreRelaxed(T* word, T value) {
    __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

// Tells a child with memory of its own from the process that marked it,
// with a load instead of ProcessId's system call. Set records the calling
// process's id in a page that the kernel empties in every such child,
// however it was made (fork(), _Fork(), the raw fork and clone system calls
// without CLONE_VM): Get reads back the id of the last Set in this process's
// memory, 0 in such a child until it sets its own. A child that shares its
// parent's memory (vfork(), clone with CLONE_VM) reads its parent's mark:
// only ProcessId tells it. Where the kernel cannot empty a page at fork
// (Linux before 4.14; Windows has no fork), Get is ProcessId.
class ProcessMark {
public:
    ProcessMark() : page(nullptr) {}

    // The page is made at the first call and kept until Release.
    std::uint32_t Set();
    std::uint32_t Get() const {
        const std::uint32_t* word = LoadRelaxed(&page);
        return word != nullptr ? LoadRelaxed(word) : ProcessId();
    }
    // Gives the page back; only the process that made it may.
    void Release();

private:
    ProcessMark(const ProcessMark&) = delete;
    ProcessMark& operator=(const ProcessMark&) = delete;

    std::uint32_t* page;
};

// The lock that serialises the calls a host makes at the same time from
// several threads. Statically initialised, so it is there before the first
// call and allocates nothing. A child with memory of its own gets a copy in
// whatever state the fork found it, maybe held by a thread it does not
// have: ResetLock makes it free again, for that child alone.
void Lock();
bool TryLock();
void Unlock();
void ResetLock();

}  // namespace platform

#endif
