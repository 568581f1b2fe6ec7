// What the plugin needs from the operating system, one source file per
// platform (PlatformPosix.cpp, PlatformWin32.cpp): the log file and the
// identity of the running process.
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
    LogFile() : descriptor(-1) {}

    // Opens the file at path for appending, creating it for the process's
    // user alone or emptying a regular file of that user's own with no other
    // name; anything else found under the name (a link, a FIFO, a device, a
    // file of someone else's) is refused without being written to. False
    // when nothing was opened. Not inherited by programs the process starts.
    bool Open(const char* path);
    bool IsOpen() const { return descriptor >= 0; }
    // Writes all of bytes, continuing a short or interrupted write. A write
    // that fails is not reported: the file stays open for the next line,
    // which goes through once the device has room again.
    void Write(const char* bytes, std::size_t length);
    // True when an open file was closed cleanly.
    bool Close();

private:
    int descriptor;
};

// An id of the calling process that no other process running at the same
// time has: a child, however it was made, has one of its own. A system call
// on POSIX.
std::uint32_t ProcessId();

// The forks this process descends from, as counted by a handler that fork()
// runs in the child (read with a load, no system call): it tells a fork()
// child from its parent, and no child made another way. Counted from the
// first WatchForks on; always 0 on Windows, which has no fork().
extern volatile int forkCount;
void WatchForks();

}  // namespace platform

#endif
